#pragma once
// Reply bodies read as text: invalid UTF-8 becomes U+FFFD, and trimming by the Unicode
// White_Space property.
#include <cstddef>
#include <string>
#include <string_view>

namespace zc::lcu {

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` (valid UTF-8) without the Unicode White_Space characters at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The first `n` characters (Unicode scalar values) of valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t n);

}  // namespace zc::lcu
