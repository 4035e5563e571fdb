#pragma once
// The commands that talk to the web service.
#include <chrono>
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

// The whole request is bounded by LINK_ACCOUNT_TIMEOUT; past it the command answers the HTTP
// client's time-out text, as device registration does.
rt::Task<Result<Json>> link_account(LinkAccountArgs args);
// The web service's limit, as for device registration: the page's heartbeat calls every 3 s
// without waiting for the last call, so against a service that never answers each call's
// connection must end by itself.
inline constexpr std::chrono::milliseconds LINK_ACCOUNT_TIMEOUT{15000};
rt::Task<Result<Json>> rank_past_sync(std::vector<std::string> extra);
rt::Task<Result<Json>> games_sync(std::string puuid);
rt::Task<Result<Json>> replays_sync(std::string puuid, bool enabled);

}  // namespace zc::sync
