// The cost of the depth bound of `parse_json` on the real captures of the League client
// (champion select, live game data, champion summary): the library's plain parse against
// `parse_json` (a bracket scan, then the parse) and against a parse with the library's
// callback checking the depth of every event.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json/json.h"
#include "support/temp_env.h"

namespace {

const std::vector<std::string>& captures() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const char* f : {"lcu/cs-2024-01-12T184743.200.json", "lcu/allgamedata-ranked_00.json",
                          "lcu/champion-summary.json"})
      out.push_back(zc::test::fixture(f));
    return out;
  }();
  return all;
}

void bytes_processed(benchmark::State& state) {
  std::size_t total = 0;
  for (const auto& c : captures()) total += c.size();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void BM_plain_parse(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& c : captures()) benchmark::DoNotOptimize(zc::Json::parse(c));
  bytes_processed(state);
}

void BM_parse_json(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& c : captures()) benchmark::DoNotOptimize(zc::parse_json(c));
  bytes_processed(state);
}

void BM_callback_parse(benchmark::State& state) {
  struct TooDeep {};
  auto check = [](int depth, zc::Json::parse_event_t, zc::Json&) {
    if (static_cast<std::size_t>(depth) > zc::JSON_MAX_DEPTH) throw TooDeep{};
    return true;
  };
  for (auto _ : state)
    for (const auto& c : captures()) benchmark::DoNotOptimize(zc::Json::parse(c, check));
  bytes_processed(state);
}

}  // namespace

BENCHMARK(BM_plain_parse);
BENCHMARK(BM_parse_json);
BENCHMARK(BM_callback_parse);
BENCHMARK_MAIN();
