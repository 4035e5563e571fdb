#pragma once
// The service's practice champion select: while one runs for the signed-in user,
// `get_game_state` answers its synthetic state instead of an idle client's.
#include <chrono>
#include <optional>

#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::lcu {

inline constexpr std::chrono::seconds REHEARSAL_TIMEOUT{5};

// The rehearsal state, or none (no session, any failure, or no active rehearsal).
rt::Task<std::optional<Json>> fetch_rehearsal_state();

// The state built from a "rehearsal_active" reply, or none when "active" is not true.
std::optional<Json> rehearsal_state_from_reply(const Json& reply);

}  // namespace zc::lcu
