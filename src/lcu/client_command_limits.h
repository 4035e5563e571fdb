#pragma once
// The bound of the reads that `get_game_state` and `get_current_summoner` make of the
// local client and the live game data: generous, so a slow client still answers, yet a
// client that accepts a request and never answers cannot pile up the page's polls.
#include <chrono>

namespace zc::lcu {
inline constexpr std::chrono::seconds CLIENT_COMMAND_READ_TIMEOUT{30};
}  // namespace zc::lcu
