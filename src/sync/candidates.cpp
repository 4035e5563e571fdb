/*
 * Typed readers of client JSON, the filter that turns match-history entries into candidate games,
 * and the reader of the service's wanted list. scan_candidates reads each entry through json_i64
 * and json_u64, and the MatchKeys it builds are the strings that is_wanted later looks up in the
 * result of wanted_keys.
 */
#include "sync/candidates.h"

#include <algorithm>
#include <limits>

namespace zc::sync {

std::optional<std::int64_t> json_i64(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    // An unsigned value above the int64 maximum, such as 2^63, gives none rather than wrapping to
    // a negative number.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> json_u64(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A signed integer reaches here only when it is not negative, so -5 gives none while 5 gives 5.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return std::nullopt;
}

std::int64_t queue_id_of(const Json& entry) { return json_i64(entry, "queueId").value_or(-1); }

std::vector<CandidateGame> scan_candidates(const std::vector<Json>& history,
                                           const std::set<std::int64_t>& queue_ids,
                                           std::int64_t now_ms) {
  const std::int64_t cutoff = now_ms - CUSTOM_GAME_MAX_AGE_MS;
  std::vector<CandidateGame> out;
  for (const auto& e : history) {
    bool custom_type = false;
    std::string platform;
    if (e.is_object()) {
      auto t = e.find("gameType");
      custom_type = t != e.end() && t->is_string() && t->get_ref<const std::string&>() == "CUSTOM_GAME";
      auto p = e.find("platformId");
      if (p != e.end() && p->is_string()) platform = p->get<std::string>();
    }
    // A missing creation time reads as 0, which is before the cutoff whenever now_ms is more than
    // 7 days. A missing game id reads as 0, which the check below rejects.
    const std::int64_t created = json_i64(e, "gameCreation").value_or(0);
    const std::uint64_t game_id = json_u64(e, "gameId").value_or(0);
    // An entry without an integer queue id gets -1, so it passes only as CUSTOM_GAME unless the
    // set holds -1.
    if (!(queue_ids.count(queue_id_of(e)) || custom_type)) continue;
    if (created < cutoff || game_id == 0 || platform.empty()) continue;
    // Platform "P1" and game id 42 give the MatchKey "P1_42".
    out.push_back({game_id, platform + "_" + std::to_string(game_id)});
  }
  return out;
}

std::int64_t now_unix_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives 0 rather than a negative time.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::vector<std::string> wanted_keys(const Json& reply) {
  std::vector<std::string> out;
  if (!reply.is_object()) return out;
  auto w = reply.find("wanted");
  if (w == reply.end() || !w->is_array()) return out;
  for (const auto& e : *w)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

bool is_wanted(const std::vector<std::string>& wanted, const std::string& key) {
  return std::find(wanted.begin(), wanted.end(), key) != wanted.end();
}

}  // namespace zc::sync
