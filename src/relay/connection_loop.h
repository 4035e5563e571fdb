#pragma once
// The one background task that owns the relay connection.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/runtime.h"

namespace zc::relay {

// Waits for wake-ups on the relay's wake-up and connects (look-up, TCP, TLS with WebSocket
// upgrade, "auth"), reads the live connection until it ends, and retries after a pause for
// as long as the stored token is non-empty. Started detached by `connect`.
rt::Task<void> connection_loop();

// How a received Close frame is shown in the log and the last error: "None" without a
// status code, otherwise Some(CloseFrame { code: Normal, reason: "..." }); codes that may
// not appear on the wire (and a frame Beast refused for its code) show as a protocol error.
std::string close_frame_text(std::optional<std::uint16_t> code, std::string_view reason, bool bad_code = false);

// The reason text in double quotes with debug escapes (\" \\ \t \n \r \0, \u{..} for
// characters that are not printable and for combining marks).
std::string debug_quoted(std::string_view text);

}  // namespace zc::relay
