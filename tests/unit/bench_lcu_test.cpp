// `bench_lcu` through the dispatcher: all seven members in their formats, with and without
// a mock client, and the program's own memory from a process table of its own.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "lcu/discovery.h"
#include "main/dispatch.h"
#include "support/temp_env.h"

namespace zc {

namespace {

Json bench() {
  Answer out{false, "<not answered>"};
  Call c;
  c.name = "bench_lcu";
  c.args = Json::object();
  c.reply = [&](Answer a) { out = std::move(a); };
  EXPECT_TRUE(invoke_handler(std::move(c)));
  EXPECT_TRUE(out.ok) << out.text;
  return out.ok ? Json::parse(out.text) : Json();
}

void expect_bench_answer(const Json& j) {
  static const std::regex two_decimals(R"(^\d+\.\d\d$)");
  static const std::regex one_decimal(R"(^\d+\.\d$)");
  ASSERT_TRUE(j.is_object());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"avg_ms", "max_ms", "min_ms", "note", "process_memory_mb", "scans",
                                            "times_ms"}));
  EXPECT_EQ(j["note"], "First scan is cold (new System), subsequent use cache.");
  EXPECT_EQ(j["scans"], 10);
  ASSERT_TRUE(j["times_ms"].is_array());
  ASSERT_EQ(j["times_ms"].size(), 10u);
  double sum = 0, lo = 1e300, hi = 0;
  for (const auto& t : j["times_ms"]) {
    ASSERT_TRUE(t.is_string());
    EXPECT_TRUE(std::regex_match(t.get<std::string>(), two_decimals)) << t;
    double v = std::stod(t.get<std::string>());
    sum += v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  for (const char* k : {"avg_ms", "max_ms", "min_ms"}) {
    ASSERT_TRUE(j[k].is_string()) << k;
    EXPECT_TRUE(std::regex_match(j[k].get<std::string>(), two_decimals)) << k << " " << j[k];
  }
  EXPECT_DOUBLE_EQ(std::stod(j["min_ms"].get<std::string>()), lo);
  EXPECT_DOUBLE_EQ(std::stod(j["max_ms"].get<std::string>()), hi);
  // The mean of the unrounded times, against the mean of the rounded ones.
  EXPECT_NEAR(std::stod(j["avg_ms"].get<std::string>()), sum / 10, 0.011);

  ASSERT_TRUE(j["process_memory_mb"].is_string());
  const std::string mb = j["process_memory_mb"];
  EXPECT_TRUE(std::regex_match(mb, one_decimal)) << mb;
  EXPECT_GT(std::stod(mb), 0.0) << "the program's own entry is found in the table";
}

// Runs first in this process: with a valid mock, no discovery state is ever made.
TEST(BenchLcu, WithAMockClientTimesTheVariable) {
  test::ScopedEnv mock("ZOBRIN_MOCK_LCU", "12345:tok");
  expect_bench_answer(bench());
  EXPECT_FALSE(lcu::testing::state_created()) << "ten reads of the variable, no scan";
}

TEST(BenchLcu, WithoutAClientEveryMemberIsThere) {
  test::ScopedEnv mock("ZOBRIN_MOCK_LCU", std::nullopt);
  expect_bench_answer(bench());
  EXPECT_TRUE(lcu::testing::state_created());
  EXPECT_GE(lcu::testing::scan_count(), 1u);
}

}  // namespace

}  // namespace zc
