#include "lcu/text.h"

#include <cstdint>
#include <optional>

namespace zc::lcu {

namespace {

// Decodes one well-formed sequence at `i`; answers its length, or 0 when ill-formed.
std::size_t sequence_length(std::string_view s, std::size_t i, std::uint32_t* out = nullptr) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { if (out) *out = c; return 1; }
  std::size_t n;
  std::uint32_t cp;
  if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (cc & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000)) return 0;
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  if (out) *out = cp;
  return n;
}

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = sequence_length(s, i);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out += "\xEF\xBF\xBD";  // one replacement per byte that starts no valid sequence
      ++i;
    }
  }
  return out;
}

std::string_view trim_unicode_space(std::string_view s) {
  // From the front.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::uint32_t cp = 0;
    std::size_t n = sequence_length(s, begin, &cp);
    if (!n || !is_white_space(cp)) break;
    begin += n;
  }
  // From the back: find each character's start by walking back over continuation bytes.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::uint32_t cp = 0;
    std::size_t n = sequence_length(s, start, &cp);
    if (n != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) {
    std::size_t len = sequence_length(s, i);
    i += len ? len : 1;
  }
  return s.substr(0, i);
}

}  // namespace zc::lcu
