#include "text/utf8.h"

namespace zc::text {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";  // U+FFFD

struct Lead {
  std::size_t length = 0;       // 0: not a lead byte
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
};

// What a first byte allows (Table 3-7 of the Unicode Standard, well-formed byte sequences).
Lead lead(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};
  if (c >= 0xF1 && c <= 0xF3) return {4};
  return {};
}

// The number of bytes at `i` that start a well-formed sequence: its length when whole,
// else the length of its maximal subpart (at least 1).
std::size_t valid_prefix(std::string_view s, std::size_t i, const Lead& l) {
  std::size_t k = 1;
  while (k < l.length && i + k < s.size()) {
    auto b = static_cast<unsigned char>(s[i + k]);
    unsigned char lo = k == 1 ? l.lo : 0x80, hi = k == 1 ? l.hi : 0xBF;
    if (b < lo || b > hi) break;
    ++k;
  }
  return k;
}

}  // namespace

std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t* cp) {
  auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  Lead l = lead(c);
  if (l.length == 0 || valid_prefix(s, i, l) != l.length) return 0;
  if (cp) {
    std::uint32_t v = c & (0xFF >> (l.length + 1));
    for (std::size_t k = 1; k < l.length; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    *cp = v;
  }
  return l.length;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    Lead l = lead(c);
    std::size_t k = l.length ? valid_prefix(s, i, l) : 1;
    if (l.length && k == l.length) out.append(s.substr(i, k));
    else out.append(REPLACEMENT);
    i += k;
  }
  return out;
}

}  // namespace zc::text
