// Any outside JSON body (the client, the live game data, the web service, the data files, the
// page's arguments) through the program's reader: no crash, and what it reads is written in
// the compact form and read back to the same value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "json/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = zc::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) {
    FUZZ_CHECK(!value.error().empty());
    return 0;
  }
  std::string text = zc::write_compact(*value);
  auto again = zc::parse_json(text);
  FUZZ_CHECK(again.ok());
  // Invalid UTF-8 inside strings is written as U+FFFD, so compare the written forms.
  FUZZ_CHECK(zc::write_compact(*again) == text);
  return 0;
}
