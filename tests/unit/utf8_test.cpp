// The program's one rule for turning outside bytes into text, and its validity check.
#include <gtest/gtest.h>

#include <string>

#include "text/utf8.h"

namespace zc::text {
namespace {

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xFF\xFE", R + R},
      {"\x80", R},                            // a lone continuation byte
      {"\xE2\x84", R},                        // a cut sequence: one replacement
      {"\xE2\x84" "A", R + "A"},
      {"\xF0\x9F\x98", R},
      {"\xC0\xAF", R + R},                    // overlong: each byte
      {"\xE0\x80\xAF", R + R + R},            // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},            // a surrogate: each byte
      {"\xF4\x90\x80\x80", R + R + R + R},    // above U+10FFFF
      {"\xF5\x80", R + R},                    // never a lead byte
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << testing::PrintToString(c.in);
  }
}

TEST(Utf8Sequence, LengthAndCodePoint) {
  std::uint32_t cp = 0;
  EXPECT_EQ(utf8_sequence("\xF0\x9F\x98\x80", 0, &cp), 4u);
  EXPECT_EQ(cp, 0x1F600u);
  EXPECT_EQ(utf8_sequence("\xE3\x80\x80", 0, &cp), 3u);
  EXPECT_EQ(cp, 0x3000u);
  EXPECT_EQ(utf8_sequence("\xE3\x80", 0), 0u);
  EXPECT_EQ(utf8_sequence("A", 0, &cp), 1u);
  EXPECT_EQ(cp, 0x41u);
}

}  // namespace
}  // namespace zc::text
