#include "lcu/discovery.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "platform/process_table.h"
#include "store/data_folder.h"
#include "text/utf8.h"

namespace zc::lcu {

namespace {

constexpr std::string_view kPortKey = "--app-port=";
constexpr std::string_view kTokenKey = "--remoting-auth-token=";
constexpr std::string_view kClientName = "leagueclientux";

using TimePoint = MonotonicClock::time_point;

// The process-wide discovery record, behind one blocking lock held through every scan.
struct LcuDiscoveryState {
  std::mutex lock;
  bool broken = false;  // an earlier holder ended abnormally while holding the lock
  platform::ProcessTable table;
  std::optional<LcuCredentials> cache;
  std::optional<TimePoint> found_at;
  std::optional<TimePoint> last_scan;
  std::uint64_t scans = 0;
};

std::atomic<bool> g_created{false};
std::atomic<testing::ClockFn> g_clock{nullptr};

// Made once, on first use; concurrent first callers wait for it. Never destroyed, so that a
// late caller on another thread at exit never sees a dead record.
LcuDiscoveryState& lcu_state_init() {
  static LcuDiscoveryState* state = [] {
    auto* s = new LcuDiscoveryState();
    g_created.store(true);
    return s;
  }();
  return *state;
}

TimePoint now() {
  testing::ClockFn fn = g_clock.load();
  return fn ? fn() : MonotonicClock::now();
}

// `now` − `then`, 0 when `then` is later.
MonotonicClock::duration since(TimePoint now, TimePoint then) {
  return now > then ? now - then : MonotonicClock::duration::zero();
}

void warn_invalid_mock() {
  // One write, so the line never interleaves with others; a failure is ignored.
  ssize_t r = ::write(STDERR_FILENO, MOCK_LCU_INVALID_LINE.data(), MOCK_LCU_INVALID_LINE.size());
  (void)r;
}

bool wants_args(std::string_view name) { return is_client_name(name); }

// One walk of the process list; the lock is held.
std::optional<LcuCredentials> scan(LcuDiscoveryState& s, TimePoint t) {
  s.last_scan = t;
  ++s.scans;
  s.table.refresh(platform::ProcessTable::Read::command_lines, &wants_args);
  for (const auto& [pid, p] : s.table.processes()) {
    if (!is_client_name(p.name)) continue;
    std::string line = join_args(p.args);
    auto port_text = arg_value(line, kPortKey);
    auto token = arg_value(line, kTokenKey);
    if (!port_text || !token) continue;
    auto port = parse_port(*port_text);
    if (!port) continue;
    s.cache = LcuCredentials{std::move(*token), *port};
    s.found_at = t;
    return s.cache;
  }
  s.cache.reset();
  s.found_at.reset();
  return std::nullopt;
}

}  // namespace

std::optional<LcuCredentials> lcu_credentials() {
  if (auto mock = mock_lcu_value()) {
    if (auto creds = parse_mock_lcu(*mock)) return creds;
    warn_invalid_mock();
  }

  LcuDiscoveryState& s = lcu_state_init();
  std::lock_guard guard(s.lock);
  if (s.broken) return std::nullopt;
  try {
    const TimePoint t = now();
    if (s.cache && s.found_at && since(t, *s.found_at) < LCU_CACHE_TTL) return s.cache;
    if (s.last_scan && since(t, *s.last_scan) < LCU_SCAN_INTERVAL) return s.cache;
    return scan(s, t);
  } catch (...) {
    // What the table and cache hold is unknown now: nobody gets an answer from them again.
    s.broken = true;
    return std::nullopt;
  }
}

std::optional<std::string> arg_value(std::string_view command_line, std::string_view key) {
  std::size_t at = command_line.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = command_line.substr(at + key.size());
  return std::string(rest.substr(0, std::min(rest.find_first_of(" \""), rest.size())));
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<LcuCredentials> parse_mock_lcu(std::string_view value) {
  std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(value.substr(0, colon));
  if (!port) return std::nullopt;
  return LcuCredentials{std::string(value.substr(colon + 1)), *port};
}

std::optional<std::string> mock_lcu_value() {
  const char* v = std::getenv(MOCK_LCU_VAR);
  if (!v) return std::nullopt;
  std::string_view text(v);
  if (!store::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

bool lowered_contains(std::string_view raw, std::string_view ascii_needle) {
  // Only the characters whose lower-case form holds ASCII can take part in a match with an
  // ASCII needle. By the Unicode case mappings (full mappings, as for whole texts) those are
  // A-Z, U+0130 (to "i" and U+0307 COMBINING DOT ABOVE) and U+212A KELVIN SIGN (to "k").
  // Every other character lowers to non-ASCII characters, so keeping it as it is gives the
  // same answer as lowering it.
  bool ascii = true;
  for (char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {  // the common case, without copies
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (ascii_needle.size() > raw.size()) return false;
    for (std::size_t i = 0; i + ascii_needle.size() <= raw.size(); ++i) {
      std::size_t k = 0;
      while (k < ascii_needle.size() && lower(raw[i + k]) == ascii_needle[k]) ++k;
      if (k == ascii_needle.size()) return true;
    }
    return false;
  }
  std::string text = text::utf8_lossy(raw);
  std::string lowered;
  lowered.reserve(text.size() + 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      lowered.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.compare(i, 2, "\xC4\xB0") == 0) {  // U+0130
      lowered.append("i\xCC\x87");
      i += 1;
    } else if (text.compare(i, 3, "\xE2\x84\xAA") == 0) {  // U+212A
      lowered.push_back('k');
      i += 2;
    } else {
      lowered.push_back(c);
    }
  }
  return lowered.find(ascii_needle) != std::string::npos;
}

bool is_client_name(std::string_view raw_name) { return lowered_contains(raw_name, kClientName); }

std::string join_args(const std::vector<std::string>& args) {
  std::string line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) line.push_back(' ');
    line.append(text::utf8_lossy(args[i]));
  }
  return line;
}

namespace testing {

void set_clock(ClockFn fn) { g_clock.store(fn); }

void reset_state() {
  if (!g_created.load()) return;
  LcuDiscoveryState& s = lcu_state_init();
  std::lock_guard guard(s.lock);
  s.broken = false;
  s.table = platform::ProcessTable();
  s.cache.reset();
  s.found_at.reset();
  s.last_scan.reset();
  s.scans = 0;
}

bool state_created() { return g_created.load(); }

std::uint64_t scan_count() {
  if (!g_created.load()) return 0;
  LcuDiscoveryState& s = lcu_state_init();
  std::lock_guard guard(s.lock);
  return s.scans;
}

}  // namespace testing

}  // namespace zc::lcu
