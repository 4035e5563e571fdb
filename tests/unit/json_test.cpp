// The one reader of outside JSON: nesting bound, reader failures of every kind as errors,
// only white space around the value; and the real captures it must read. The compact
// writer: the library's output byte for byte, for every kind of value and string.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/temp_env.h"

namespace zc {
namespace {

// Wraps the number 1 in depth openers and closers; nested(2) is "[[1]]".
std::string nested(std::size_t depth, const char* open = "[", const char* close = "]") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "1";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// The object form of the same: nested_objects(2) is {"k":{"k":1}}.
std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"k":)";
  s += "1";
  for (std::size_t i = 0; i < depth; ++i) s += "}";
  return s;
}

// Exactly JSON_MAX_DEPTH levels parse, for arrays and objects alike. One more level fails, with a
// message naming the bound and a line-1 position.
TEST(ParseJson, NestingUpToTheBoundIsReadAndDeeperIsNot) {
  EXPECT_TRUE(parse_json(nested(JSON_MAX_DEPTH)));
  EXPECT_TRUE(parse_json(nested_objects(JSON_MAX_DEPTH)));
  // The last input never closes any bracket, yet the nesting error is still the one reported.
  for (const std::string& deep : {nested(JSON_MAX_DEPTH + 1), nested_objects(JSON_MAX_DEPTH + 1),
                                  nested(300000), std::string(300000, '[')}) {
    auto r = parse_json(deep);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("nesting deeper than 512 levels"), std::string::npos) << r.error();
    EXPECT_TRUE(r.error().starts_with("parse error at line 1, column ")) << r.error();
  }
}

TEST(ParseJson, BracketsInsideStringsDoNotCount) {
  std::string brackets(2000, '[');
  // 2000 brackets, an escaped quote and three more brackets sit inside one string of 2004
  // characters (2000 + 1 + 3). The parse succeeding shows brackets in strings add no depth.
  auto r = parse_json(R"({"a":")" + brackets + R"(\"[[[","b":[1]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["a"].get<std::string>().size(), 2004u);
}

// Each case fails with a message containing its expected part. None may surface the library's raw
// exception text, which starts with "[json.exception".
TEST(ParseJson, EveryReaderFailureIsAnError) {
  struct Case {
    std::string text;
    std::string error_part;
  };
  const Case cases[] = {
      {"1e400", "number overflow"},
      {R"({"token":"old","n":1e400})", "number overflow"},
      {"[-1e400]", "number overflow"},
      {"{", "parse error at line 1, column 2"},
      {"", "parse error"},
      {"\xEF\xBB\xBF{\"token\":\"t\"}", "byte-order mark"},
      {"{} x", "parse error"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.text << ": " << r.error();
    EXPECT_FALSE(r.error().starts_with("[json.exception")) << r.error();
  }
}

// Space, tab, CR and LF are accepted on both sides of the value.
TEST(ParseJson, WhiteSpaceAroundTheValue) {
  auto r = parse_json(" \t\r\n{\"a\":1}\n ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["a"], 1);
  EXPECT_FALSE(parse_json("\xC2\xA0{}"));  // no other white space
}

// Each capture must parse and equal the library's own parse of the same text.
TEST(ParseJson, ReadsTheRealCaptures) {
  for (const char* f : {"lcu/cs-2024-01-12T184743.200.json", "lcu/cs-custom-finalization.json",
                        "lcu/allgamedata-ranked_00.json", "lcu/allgamedata-spectate_ranked_00.json",
                        "lcu/champion-summary.json"}) {
    auto text = test::fixture(f);
    auto r = parse_json(text);
    ASSERT_TRUE(r) << f << ": " << r.error();
    EXPECT_EQ(*r, Json::parse(text)) << f;
  }
}

// Reference output: compact (indent -1), non-ASCII left unescaped, invalid UTF-8 replaced rather
// than thrown.
std::string library_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// write_compact must match the reference for extreme integers, NaN, infinity, negative zero,
// binary values, control characters, an embedded NUL and malformed UTF-8.
TEST(WriteCompact, WritesWhatTheLibraryWrites) {
  const std::vector<std::string> strings = {
      "", "plain", "quote \" and \\ backslash", "\b\f\n\r\t", std::string("nul \0 byte", 10), "\x01\x1f\x7f",
      "caf\xC3\xA9 \xED\x95\x9C \xF0\x9F\x98\x80",        // two-, three- and four-byte sequences
      "bad \xFF end", "cut \xE2\x82", "overlong \xC0\xAF", "surrogate \xED\xA0\x80",
      "\xF4\x90\x80\x80 beyond U+10FFFF", "\x80 lone continuation", "ok \xC3\xA9 then \xC3"};
  std::vector<Json> values = {
      nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
      std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(), 1.0, 0.1, -0.0,
      1e300, 5e-324, 123456789.125, std::nan(""), std::numeric_limits<double>::infinity(),
      Json::array(), Json::object(), Json::binary({1, 2, 3}), Json{{"a", Json::array({1, "x", nullptr})}}};
  for (const auto& s : strings) {
    values.emplace_back(s);
    // Each string is also written as an object key and as an array element.
    values.push_back(Json{{s, s}, {"k", Json::array({s})}});  // as keys and inside containers
  }
  for (const auto& v : values) EXPECT_EQ(write_compact(v), library_compact(v)) << library_compact(v);
}

TEST(WriteCompact, WritesTheRealCapturesAsTheLibraryDoes) {
  for (const char* f : {"lcu/cs-2024-01-12T184815.200.json", "lcu/cs-custom-finalization.json",
                        "lcu/allgamedata-ranked_00.json", "lcu/champion-summary.json", "static-data/champion.json"}) {
    auto v = Json::parse(test::fixture(f));
    EXPECT_EQ(write_compact(v), library_compact(v)) << f;
  }
}

}  // namespace
}  // namespace zc
