#pragma once
// Reply bodies read as text (the program's one UTF-8 rule is text/utf8.h): trimming by the
// Unicode White_Space property, cutting after a number of characters, and the gameflow
// phase.
#include <cstddef>
#include <string>
#include <string_view>

namespace zc::lcu {

// `text` (valid UTF-8) without the Unicode White_Space characters at both ends.
std::string_view trim_unicode_space(std::string_view text);

// The first `n` characters (Unicode scalar values) of valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, std::size_t n);

// The client's gameflow body (any bytes) as the phase: made text by the UTF-8 rule, White_Space
// off both ends, then every double quote off both ends ("\"ChampSelect\"\n" is ChampSelect;
// what is inside the quotes stays, white space included).
std::string gameflow_phase(std::string_view body);

}  // namespace zc::lcu
