// Any outside JSON body (the client, the live game data, the web service, the data files, the
// page's arguments) through the program's reader: no crash, and what it reads is written in
// the compact form, exactly as the library writes it, and read back to the same value; and the
// input's bytes as one string (ill-formed UTF-8, control characters) are written as the
// library writes them too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "json/json.h"

namespace {
std::string library_compact(const zc::Json& value) {
  return value.dump(-1, ' ', false, zc::Json::error_handler_t::replace);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zc::Json raw(std::string(reinterpret_cast<const char*>(data), size));
  FUZZ_CHECK(zc::write_compact(raw) == library_compact(raw));
  auto value = zc::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) {
    FUZZ_CHECK(!value.error().empty());
    return 0;
  }
  std::string text = zc::write_compact(*value);
  FUZZ_CHECK(text == library_compact(*value));
  auto again = zc::parse_json(text);
  FUZZ_CHECK(again.ok());
  // Invalid UTF-8 inside strings is written as U+FFFD, so compare the written forms.
  FUZZ_CHECK(zc::write_compact(*again) == text);
  return 0;
}
