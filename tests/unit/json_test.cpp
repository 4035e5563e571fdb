// The one reader of outside JSON: nesting bound, reader failures of every kind as errors,
// only white space around the value; and the real captures it must read.
#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "support/temp_env.h"

namespace zc {
namespace {

std::string nested(std::size_t depth, const char* open = "[", const char* close = "]") {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open;
  s += "1";
  for (std::size_t i = 0; i < depth; ++i) s += close;
  return s;
}

std::string nested_objects(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += R"({"k":)";
  s += "1";
  for (std::size_t i = 0; i < depth; ++i) s += "}";
  return s;
}

TEST(ParseJson, NestingUpToTheBoundIsReadAndDeeperIsNot) {
  EXPECT_TRUE(parse_json(nested(JSON_MAX_DEPTH)));
  EXPECT_TRUE(parse_json(nested_objects(JSON_MAX_DEPTH)));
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
  auto r = parse_json(R"({"a":")" + brackets + R"(\"[[[","b":[1]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["a"].get<std::string>().size(), 2004u);
}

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

TEST(ParseJson, WhiteSpaceAroundTheValue) {
  auto r = parse_json(" \t\r\n{\"a\":1}\n ");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["a"], 1);
  EXPECT_FALSE(parse_json("\xC2\xA0{}"));  // no other white space
}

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

}  // namespace
}  // namespace zc
