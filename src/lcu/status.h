#pragma once
#include <chrono>
#include <string_view>

#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::lcu {

inline constexpr std::string_view LCU_NOT_DETECTED = "League client not detected";
inline constexpr std::string_view MOCK_NOT_REACHABLE = "Mock LCU not reachable";
inline constexpr std::string_view CLIENT_NOT_RUNNING = "League client not running";

// Whole-request limit of the probe sent to a mock client.
inline constexpr std::chrono::milliseconds MOCK_PROBE_TIMEOUT{500};

// Command `get_lcu_status`: "connected", or why not.
rt::Task<Result<Json>> get_lcu_status();
}  // namespace zc::lcu
