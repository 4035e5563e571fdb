#pragma once
// Requests to the League client's local API: its address and authorisation, the live game
// data address, and the two reads the syncs make (match history, replay metadata).
//
// The client is reached on 127.0.0.1 at the port discovery found, over https with any
// certificate accepted (plain http while ZOBRIN_MOCK_LCU is set), with Basic authorisation
// "riot" and the client's token. Every read builds its own HTTP client and drops it at the end.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json.h"
#include "lcu/discovery.h"
#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::lcu {

// The game's live data while a match runs: fixed port, https even with a mock client, read
// without an "Authorization" header.
inline constexpr const char* LIVE_CLIENT_DATA_URL = "https://127.0.0.1:2999/liveclientdata/allgamedata";

// Per-request time-out of the syncs' client reads, from the start of the request to the end
// of its body.
inline constexpr std::chrono::milliseconds LCU_READ_TIMEOUT{8000};

// What the client commands (game state, current summoner) answer when no client is found.
inline constexpr const char* LCU_NOT_RUNNING = "League client not running";

// "https://127.0.0.1:PORT", or "http://127.0.0.1:PORT" while ZOBRIN_MOCK_LCU is set (valid
// or not). No "/" at the end. The environment is read on every call.
std::string lcu_base_url(const LcuCredentials& creds);

// "Basic " and the Base64 of "riot:" and the token.
std::string lcu_auth_header(const LcuCredentials& creds);

// The player's last `count` games (at least one is asked for), oldest last as the client
// lists them. A status other than 200, or a reply of another shape, gives no games; a
// transport failure or a body that is not JSON is an error.
rt::Task<Result<std::vector<Json>>> fetch_match_history(LcuCredentials creds, std::string puuid,
                                                        std::uint32_t count);

// The replay metadata of a game, whatever JSON the client answers; none for a status other
// than 200. A transport failure or a body that is not JSON is an error.
rt::Task<Result<std::optional<Json>>> fetch_replay_metadata(LcuCredentials creds, std::uint64_t game_id);

namespace testing {
// The per-request time-out of the two reads (LCU_READ_TIMEOUT unless a test sets another;
// none restores it).
void set_read_timeout(std::optional<std::chrono::milliseconds> timeout);
std::chrono::milliseconds read_timeout();
}  // namespace testing

}  // namespace zc::lcu
