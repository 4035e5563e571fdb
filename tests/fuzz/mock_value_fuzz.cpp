// ZOBRIN_MOCK_LCU values and client command lines: the port rules against a plain reading
// of them, the mock value's split at the first ":", `arg_value`'s cut at a space or a double
// quote, and the process-name test.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "lcu/discovery.h"

namespace {

// The port rules read plainly: one optional "+", then ASCII digits only (at least one), at
// most 65535.
std::optional<std::uint16_t> port_by_the_rules(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  FUZZ_CHECK(zc::lcu::parse_port(text) == port_by_the_rules(text));

  auto mock = zc::lcu::parse_mock_lcu(text);
  auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    FUZZ_CHECK(!mock);
  } else {
    auto port = port_by_the_rules(text.substr(0, colon));
    FUZZ_CHECK(mock.has_value() == port.has_value());
    if (mock) {
      FUZZ_CHECK(mock->port == *port);
      FUZZ_CHECK(mock->token == text.substr(colon + 1));
    }
  }

  // The first bytes up to a NUL as the key, the rest as the command line.
  auto nul = text.find('\0');
  if (nul != std::string_view::npos && nul > 0) {
    auto key = text.substr(0, nul);
    auto line = text.substr(nul + 1);
    auto value = zc::lcu::arg_value(line, key);
    auto at = line.find(key);
    FUZZ_CHECK(value.has_value() == (at != std::string_view::npos));
    if (value) {
      FUZZ_CHECK(value->find_first_of(" \"") == std::string::npos);
      FUZZ_CHECK(line.substr(at + key.size()).starts_with(*value));
    }
  }

  (void)zc::lcu::is_client_name(text);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size();) {
    auto end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    args.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::string joined = zc::lcu::join_args(args);
  if (args.size() == 1 && args[0].empty()) FUZZ_CHECK(joined.empty());
  return 0;
}
