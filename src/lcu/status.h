#pragma once
#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::lcu {
// Command `get_lcu_status`: "connected", or why not.
rt::Task<Result<Json>> get_lcu_status();
}  // namespace zc::lcu
