#pragma once
// The custom games that a sync offers to the service: found in the client's recent match
// history, each named by its MatchKey (platform id, "_", game id).
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/json.h"

namespace zc::sync {

inline constexpr unsigned HISTORY_GAMES = 30;
inline constexpr std::int64_t CUSTOM_GAME_MAX_AGE_MS = 604800000;  // 7 days
// Custom games and the ARAM Mayhem queues.
inline const std::set<std::int64_t> GAMES_SYNC_QUEUE_IDS{0, 2400, 2401, 2403, 2405, 2410, 2450};

struct CandidateGame {
  std::uint64_t game_id = 0;
  std::string match_key;
  bool operator==(const CandidateGame&) const = default;
};

// The typed readers of client JSON: a missing member or one of another type gives none.
std::optional<std::int64_t> json_i64(const Json& obj, const char* key);
std::optional<std::uint64_t> json_u64(const Json& obj, const char* key);

// The queue id of a history entry, -1 when it has no integer one.
std::int64_t queue_id_of(const Json& entry);

// The candidates among `history`, in history order (duplicates included): a queue id in
// `queue_ids` or game type "CUSTOM_GAME", created no earlier than `now_ms` minus 7 days,
// with a game id and a platform id.
std::vector<CandidateGame> scan_candidates(const std::vector<Json>& history,
                                           const std::set<std::int64_t>& queue_ids,
                                           std::int64_t now_ms);

// The wall clock in milliseconds since 1970 (0 before it).
std::int64_t now_unix_ms();

// The wanted MatchKeys of a "games_wanted" or "replay_wanted" reply: the string elements
// of its "wanted" array, in order, duplicates kept.
std::vector<std::string> wanted_keys(const Json& reply);

// Whether `key` is among `wanted`.
bool is_wanted(const std::vector<std::string>& wanted, const std::string& key);

}  // namespace zc::sync
