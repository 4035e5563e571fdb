#pragma once
// The custom-games sync: the recent custom and ARAM Mayhem games of the client's match
// history, offered to the service, and the records of the ones it wants.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "json/json.h"
#include "lcu/discovery.h"
#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::sync {

inline constexpr std::chrono::seconds GAMES_SYNC_TIMEOUT{15};
inline constexpr std::size_t REFUSAL_BODY_CHARS = 200;

// Runs one pass for `puuid`; answers the number of games the service accepted.
rt::Task<Result<std::uint32_t>> sync_custom_games(std::string puuid);

// The summoner ids, in order and duplicates kept, of the players of `record` whose
// identity has no non-empty puuid (summoner id 0 left out).
std::vector<std::uint64_t> unnamed_summoner_ids(const Json& record);

// "[11,22]" percent-encoded: "%5B11%2C22%5D".
std::string encoded_id_list(const std::vector<std::uint64_t>& ids);

// Copies "puuid", "gameName", "tagLine", "displayName" from the matching summoner
// record into every player whose own value is missing, not a string or empty.
void fill_names_from(Json& record, const Json& summoners);

// Reads the summoner records of the unnamed players of `record` from the client and
// fills their names in; a failed read leaves the record as it is.
rt::Task<void> fill_missing_names(const lcu::LcuCredentials& creds, Json& record);

// The champion aliases of a champion-summary reply: decimal id → alias.
Json champion_aliases(const Json& summary);

}  // namespace zc::sync
