#pragma once
#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::lcu {
// Command `get_game_state`: the client's game state, or the service's rehearsal state.
rt::Task<Result<Json>> get_game_state();
}  // namespace zc::lcu
