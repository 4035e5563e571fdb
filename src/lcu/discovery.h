#pragma once
// Finding the running League client: its API port and access token, from the client
// process's command line or from ZOBRIN_MOCK_LCU ("port:token", a mock client for
// development). Answers come from a short-lived cache, and the process list is walked at
// most once per scan interval, because the page polls several times a second.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zc::lcu {

struct LcuCredentials {
  std::string token;       // "--remoting-auth-token=", or what follows the mock's first ":"
  std::uint16_t port = 0;  // "--app-port=", or what precedes the mock's first ":"
  bool operator==(const LcuCredentials&) const = default;
};

using MonotonicClock = std::chrono::steady_clock;

// A cached answer younger than this is given without a scan.
inline constexpr std::chrono::milliseconds LCU_CACHE_TTL{800};
// Least time between the starts of two scans.
inline constexpr std::chrono::milliseconds LCU_SCAN_INTERVAL{200};

inline constexpr const char* MOCK_LCU_VAR = "ZOBRIN_MOCK_LCU";
// Written to standard error on every discovery while ZOBRIN_MOCK_LCU is set but invalid.
inline constexpr std::string_view MOCK_LCU_INVALID_LINE =
    "[lcu] ZOBRIN_MOCK_LCU set but invalid format (expected port:token)\n";

// The client's credentials, or none when no client is found. A blocking call: it may wait
// for another caller's scan, and a scan walks the system's process list.
std::optional<LcuCredentials> lcu_credentials();

// The value after the first occurrence of `key` in `command_line`, up to the first space or
// double quote or the end; none when the key does not occur. May be empty.
std::optional<std::string> arg_value(std::string_view command_line, std::string_view key);

// The port rules: an optional "+", then at least one ASCII digit, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// A ZOBRIN_MOCK_LCU value: "port:token" split at the first ":", the port by the port rules,
// the token whole (possibly empty).
std::optional<LcuCredentials> parse_mock_lcu(std::string_view value);

// The value of ZOBRIN_MOCK_LCU when it is set: present and valid UTF-8 (a value that is not
// counts as unset). Read from the environment on every call.
std::optional<std::string> mock_lcu_value();

// Whether `raw`, converted to text (text/utf8.h) and lower-cased by the Unicode rules, contains
// `ascii_needle` (lower-case ASCII).
bool lowered_contains(std::string_view raw, std::string_view ascii_needle);

// Whether a process name is the League client's: "leagueclientux" inside it, in any case.
bool is_client_name(std::string_view raw_name);

// Arguments converted to text (text/utf8.h), joined with one space.
std::string join_args(const std::vector<std::string>& args);

// Hooks for tests: a fake monotonic clock, a fresh state, and what the state has done.
namespace testing {
using ClockFn = MonotonicClock::time_point (*)();
void set_clock(ClockFn fn);  // null: the steady clock
// Back to the state right after creation (cold table, empty cache, not broken). Creates
// nothing when the state does not exist yet.
void reset_state();
bool state_created();
std::uint64_t scan_count();
}  // namespace testing

}  // namespace zc::lcu
