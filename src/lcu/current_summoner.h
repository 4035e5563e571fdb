#pragma once
#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::lcu {
// Command `get_current_summoner`: the signed-in player of the client.
rt::Task<Result<Json>> get_current_summoner();
}  // namespace zc::lcu
