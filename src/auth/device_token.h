#pragma once
// The per-installation device token, kept in "device.json" in the data folder. Signed out,
// every call to the web service carries it as its Bearer token.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::auth {

// The stored token, or a new one from registering this device with the service (then
// stored). "device.json" is read afresh on every call; first registrations that overlap
// inside the process are serialised, so one installation gets one token. A registration
// is bounded by REGISTRATION_TIMEOUT; the calls that waited for one that failed answer its
// error text, and the next call registers again.
rt::Task<Result<std::string>> device_token();

// The web service's own limit, so that a stalled registration cannot hold every later
// signed-out command.
inline constexpr std::chrono::milliseconds REGISTRATION_TIMEOUT{15000};

// The label sent at registration: COMPUTERNAME when set and valid UTF-8, otherwise the
// host name; empty only when both are missing.
std::string device_label();

// The token of a "device.json" text: any JSON object whose "token" is a non-empty string.
std::optional<std::string> parse_device_record(std::string_view text);

// The file form: {"token":"..."} compact, no final line break.
std::string device_record_text(const std::string& token);

inline constexpr const char* REGISTER_FAILED_TEXT = "Could not register this device.";

}  // namespace zc::auth
