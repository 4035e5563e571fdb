// A match-history body from the client, read as JSON and scanned for the custom games a
// sync offers: every candidate has a game id and a key "PLATFORM_ID", at most one per entry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "json/json.h"
#include "sync/candidates.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto body = zc::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!body) return 0;
  std::vector<zc::Json> entries;
  if (body->is_array()) entries.assign(body->begin(), body->end());
  else entries.push_back(*body);
  // A fixed "now", so the same input always gives the same candidates.
  constexpr std::int64_t now = 1'765'000'000'000;
  for (const auto& queues : {zc::sync::GAMES_SYNC_QUEUE_IDS, std::set<std::int64_t>{0}}) {
    auto found = zc::sync::scan_candidates(entries, queues, now);
    FUZZ_CHECK(found.size() <= entries.size());
    for (const auto& c : found) {
      FUZZ_CHECK(c.game_id != 0);
      const std::string id = "_" + std::to_string(c.game_id);
      FUZZ_CHECK(c.match_key.size() > id.size());
      FUZZ_CHECK(c.match_key.ends_with(id));
    }
  }
  auto wanted = zc::sync::wanted_keys(*body);
  for (const auto& k : wanted) FUZZ_CHECK(zc::sync::is_wanted(wanted, k));
  return 0;
}
