// The sign-in callback as any local process may send it: the request's bytes to a `Session`,
// and one query value through `url_decode`. Neither crashes; decoded text is valid UTF-8, a
// value without "%" or "+" decodes to itself when it is valid UTF-8, and a session read from
// a request survives its file form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "auth/auth_callback.h"
#include "check.h"
#include "store/data_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  std::string decoded = zc::auth::url_decode(bytes);
  FUZZ_CHECK(zc::store::is_valid_utf8(decoded));
  if (bytes.find_first_of("%+") == std::string_view::npos && zc::store::is_valid_utf8(bytes)) {
    FUZZ_CHECK(decoded == bytes);
  }

  // The request's head, as the listener reads it: only a head that ends within the bound.
  auto length = zc::auth::request_head_length(bytes);
  if (!length || *length > zc::auth::REQUEST_HEAD_LIMIT) return 0;
  if (auto s = zc::auth::session_from_request(bytes.substr(0, *length))) {
    FUZZ_CHECK(zc::store::is_valid_utf8(s->token));
    FUZZ_CHECK(zc::store::is_valid_utf8(s->display_name));
    FUZZ_CHECK(zc::store::is_valid_utf8(s->username));
    auto again = zc::store::parse_session(zc::store::session_file_text(*s));
    FUZZ_CHECK(again.ok() && *again == *s);
  }
  return 0;
}
