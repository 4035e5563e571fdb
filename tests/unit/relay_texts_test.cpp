// The relay's fixed texts: close frames as shown in the log, and the "auth" message.
#include <gtest/gtest.h>

#include "json/json.h"
#include "relay/connection_loop.h"
#include "relay/state.h"

namespace zc::relay {
namespace {

// No code prints "None". Known codes print a named variant; 3000 to 3999 print Iana(n) and 4000 to
// 4999 print Library(n). Every other code gives the fixed protocol-violation frame, whatever the
// reason.
TEST(RelayCloseText, CodesAndReasons) {
  struct Case {
    std::optional<std::uint16_t> code;
    std::string reason;
    std::string shown;
  };
  const std::string violation = R"(Some(CloseFrame { code: Protocol, reason: "Protocol violation" }))";
  const std::vector<Case> cases = {
      {std::nullopt, "", "None"},
      {1000, "bye", R"(Some(CloseFrame { code: Normal, reason: "bye" }))"},
      {1001, "", R"(Some(CloseFrame { code: Away, reason: "" }))"},
      {1002, "p", R"(Some(CloseFrame { code: Protocol, reason: "p" }))"},
      {1003, "", R"(Some(CloseFrame { code: Unsupported, reason: "" }))"},
      {1007, "", R"(Some(CloseFrame { code: Invalid, reason: "" }))"},
      {1008, "", R"(Some(CloseFrame { code: Policy, reason: "" }))"},
      {1009, "", R"(Some(CloseFrame { code: Size, reason: "" }))"},
      {1010, "", R"(Some(CloseFrame { code: Extension, reason: "" }))"},
      {1011, "", R"(Some(CloseFrame { code: Error, reason: "" }))"},
      {1012, "", R"(Some(CloseFrame { code: Restart, reason: "" }))"},
      {1013, "", R"(Some(CloseFrame { code: Again, reason: "" }))"},
      {3000, "", R"(Some(CloseFrame { code: Iana(3000), reason: "" }))"},
      {3999, "", R"(Some(CloseFrame { code: Iana(3999), reason: "" }))"},
      {4000, "x", R"(Some(CloseFrame { code: Library(4000), reason: "x" }))"},
      {4999, "x", R"(Some(CloseFrame { code: Library(4999), reason: "x" }))"},
      // Codes that may not appear on the wire.
      {1005, "x", violation}, {1006, "x", violation}, {1015, "x", violation}, {1016, "x", violation},
      {2999, "x", violation}, {999, "x", violation}, {0, "x", violation}, {1004, "x", violation},
      {1014, "x", violation}, {5000, "x", violation}, {65535, "x", violation},
  };
  for (const auto& c : cases) EXPECT_EQ(close_frame_text(c.code, c.reason), c.shown) << (c.code ? *c.code : -1);
  // The third argument forces the violation text even when there is no code.
  EXPECT_EQ(close_frame_text(std::nullopt, "", true), violation);
}

TEST(RelayCloseText, ReasonIsEscapedAsADebugString) {
  EXPECT_EQ(debug_quoted("plain"), "\"plain\"");
  EXPECT_EQ(debug_quoted("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(debug_quoted(std::string("t\tn\nr\rz\0", 8)), R"("t\tn\nr\rz\0")");
  EXPECT_EQ(debug_quoted("\x01\x1f\x7f"), R"("\u{1}\u{1f}\u{7f}")");
  EXPECT_EQ(debug_quoted("it's é ü 日本 🎮"), "\"it's é ü 日本 🎮\"");
  EXPECT_EQ(debug_quoted("e\xcc\x81"), R"("e\u{301}")");        // combining acute accent
  EXPECT_EQ(debug_quoted("a\xe2\x80\x8b" "b"), R"("a\u{200b}b")");  // zero-width space
}

TEST(RelayAuthMessage, CompactSortedAndMinimallyEscaped) {
  // The arguments are token, userId, deviceToken and sessionCode, as the expected output shows.
  RelayConfig signed_in{"tok", 42, std::nullopt, "c0de"};
  // Keys are sorted, and absent optionals are written as null.
  EXPECT_EQ(write_compact(auth_message(signed_in)),
            R"({"deviceToken":null,"sessionCode":"c0de","token":"tok","type":"auth","userId":42})");
  RelayConfig signed_out{"dev", std::nullopt, "dev", ""};
  EXPECT_EQ(write_compact(auth_message(signed_out)),
            R"({"deviceToken":"dev","sessionCode":"","token":"dev","type":"auth","userId":null})");
  // -9007199254740993 is -(2^53 + 1), which a double cannot hold exactly, so the exact digits show
  // userId is written as an integer. Only quote, backslash and control characters are escaped; '/'
  // and non-ASCII stay raw.
  RelayConfig odd{"q\"\\\b\f\n\r\t\x01/é", -9007199254740993LL, std::nullopt, "日本"};
  EXPECT_EQ(write_compact(auth_message(odd)),
            "{\"deviceToken\":null,\"sessionCode\":\"日本\",\"token\":\"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001/é\","
            "\"type\":\"auth\",\"userId\":-9007199254740993}");
}

}  // namespace
}  // namespace zc::relay
