// The client's gameflow body (any bytes) as the phase, and the text rules it is built on:
// no crash, and the properties that hold whatever the bytes: the phase is well-formed UTF-8
// taken from the text the UTF-8 rule makes, no double quote is left at either end, trimming
// is idempotent and deaf to more white space outside, and a cut after n characters is a
// well-formed prefix of at most n characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "lcu/text.h"
#include "text/utf8.h"

namespace {

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) {
    std::size_t len = zc::text::utf8_sequence(s, i);
    FUZZ_CHECK(len > 0);
    i += len;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = zc::text::utf8_lossy(bytes);
  FUZZ_CHECK(zc::text::is_valid_utf8(text));
  if (zc::text::is_valid_utf8(bytes)) FUZZ_CHECK(text == bytes);

  std::string phase = zc::lcu::gameflow_phase(bytes);
  FUZZ_CHECK(zc::text::is_valid_utf8(phase));
  FUZZ_CHECK(phase.empty() || (phase.front() != '"' && phase.back() != '"'));
  FUZZ_CHECK(text.find(phase) != std::string::npos);

  std::string_view trimmed = zc::lcu::trim_unicode_space(text);
  FUZZ_CHECK(zc::text::is_valid_utf8(trimmed));
  FUZZ_CHECK(trimmed.data() >= text.data() && trimmed.data() + trimmed.size() <= text.data() + text.size());
  FUZZ_CHECK(zc::lcu::trim_unicode_space(trimmed) == trimmed);
  // Space, U+00A0 and U+3000 (ideographic space) outside change nothing.
  std::string padded = " \xC2\xA0" + text + "\xE3\x80\x80\n";
  FUZZ_CHECK(zc::lcu::trim_unicode_space(padded) == trimmed);
  FUZZ_CHECK(zc::lcu::gameflow_phase(padded) == phase);

  std::size_t n = size ? data[0] % 64 : 0;
  std::string_view cut = zc::lcu::first_chars(text, n);
  FUZZ_CHECK(text.starts_with(cut));
  std::size_t chars = char_count(cut);
  FUZZ_CHECK(chars <= n);
  if (chars < n) FUZZ_CHECK(cut.size() == text.size());
  // Raw bytes too: a prefix, whatever is ill-formed in it.
  FUZZ_CHECK(bytes.starts_with(zc::lcu::first_chars(bytes, n)));
  return 0;
}
