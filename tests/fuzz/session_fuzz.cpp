// "session.json" as any local process or editor may have written it: `parse_session` never
// crashes, and what it reads is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "store/session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto session = zc::store::parse_session(text);
  if (!session) {
    FUZZ_CHECK(!session.error().empty());
    return 0;
  }
  auto again = zc::store::parse_session(zc::store::session_file_text(*session));
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == *session);
  return 0;
}
