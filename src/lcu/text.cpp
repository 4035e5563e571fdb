/*
 * Text helpers for client replies: trimming Unicode white space from both ends, cutting to a count
 * of characters, and reading the gameflow phase, which is made valid UTF-8, trimmed and stripped
 * of surrounding quotes.
 */
#include "lcu/text.h"

#include <cstdint>
#include <string>

#include "text/utf8.h"

namespace zc::lcu {

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view s) {
  // From the front.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::uint32_t cp = 0;
    std::size_t n = text::utf8_sequence(s, begin, &cp);
    // An invalid sequence stops the trim, so it stays in the result.
    if (!n || !is_white_space(cp)) break;
    begin += n;
  }
  // From the back: find each character's start by walking back over continuation bytes.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp = 0;
    std::size_t n = text::utf8_sequence(s.substr(0, end), start, &cp);
    // The bytes from start to end must form exactly one valid character; a stray continuation
    // byte, for instance, stops the trim.
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    std::size_t len = text::utf8_sequence(s, i);
    // An invalid byte counts as one character, so the loop always advances.
    i += len ? len : 1;
  }
  return s.substr(0, i);
}

std::string gameflow_phase(std::string_view body) {
  std::string text = text::utf8_lossy(body);
  // Lossy conversion first, so the trim sees only valid UTF-8.
  std::string_view p = trim_unicode_space(text);
  while (!p.empty() && p.front() == '"') p.remove_prefix(1);
  while (!p.empty() && p.back() == '"') p.remove_suffix(1);
  return std::string(p);
}

}  // namespace zc::lcu
