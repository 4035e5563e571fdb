#pragma once
// The commands that talk to the web service.
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::sync {

struct LinkAccountArgs {
  std::string puuid;
  std::string game_name;
  std::string tag_line;
  std::uint64_t summoner_level = 0;
  std::string game_phase;
  bool requires_code = false;
};

rt::Task<Result<Json>> link_account(LinkAccountArgs args);
rt::Task<Result<Json>> rank_past_sync(std::vector<std::string> extra);
rt::Task<Result<Json>> games_sync(std::string puuid);
rt::Task<Result<Json>> replays_sync(std::string puuid, bool enabled);

}  // namespace zc::sync
