// `lcu_credentials` with 1,000 extra processes running: a cold scan (a new process table),
// a warm scan (the table kept from the last scan) and an answer from the cache. Time for
// the discovery rules is a fake clock, so every warm call is a real scan. The stand-in
// client is started last, so every scan walks the whole table before finding it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "lcu/discovery.h"
#include "platform/process_table.h"
#include "support/child_process.h"
#include "support/temp_env.h"

namespace {

using namespace std::chrono_literals;
namespace lcu = zc::lcu;

constexpr int kExtraProcesses = 1000;

std::atomic<std::int64_t> g_now_ns{1'000'000'000'000};
lcu::MonotonicClock::time_point fake_now() {
  return lcu::MonotonicClock::time_point(std::chrono::nanoseconds(g_now_ns.load()));
}

void expect_found() {
  auto c = lcu::lcu_credentials();
  if (!c || c->token != "bench-token") std::fprintf(stderr, "warning: the stand-in client was not found\n");
}

void BM_ColdScan(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    lcu::testing::reset_state();
    g_now_ns += std::chrono::nanoseconds(1s).count();
    state.ResumeTiming();
    benchmark::DoNotOptimize(lcu::lcu_credentials());
  }
}

void BM_WarmScan(benchmark::State& state) {
  static bool settled = false;
  if (!settled) {
    // A table keeps rereading the names of processes it first saw within the last 2 s.
    lcu::testing::reset_state();
    g_now_ns += std::chrono::nanoseconds(1s).count();
    expect_found();
    std::this_thread::sleep_for(2500ms);
    settled = true;
  }
  for (auto _ : state) {
    g_now_ns += std::chrono::nanoseconds(1s).count();  // past the cache: a scan every call
    benchmark::DoNotOptimize(lcu::lcu_credentials());
  }
}

void BM_CachedAnswer(benchmark::State& state) {
  g_now_ns += std::chrono::nanoseconds(1s).count();
  expect_found();
  for (auto _ : state) benchmark::DoNotOptimize(lcu::lcu_credentials());
}

// For comparison: a kept table refreshed with every command line read, as a table for
// another purpose than discovery does it.
void BM_WarmRefreshAllCommandLines(benchmark::State& state) {
  zc::platform::ProcessTable table;
  table.refresh();
  std::this_thread::sleep_for(2500ms);
  table.refresh();
  for (auto _ : state) table.refresh();
  state.counters["processes"] = static_cast<double>(table.processes().size());
}

BENCHMARK(BM_ColdScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachedAnswer)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_WarmRefreshAllCommandLines)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ::unsetenv(lcu::MOCK_LCU_VAR);
  lcu::testing::set_clock(&fake_now);
  {
    zc::test::TempDir dir;
    auto sleeper = zc::test::sleeper_named(dir.path(), "bench-sleeper");
    auto client = zc::test::sleeper_named(dir.path(), "LeagueClientUx.exe");
    std::vector<zc::test::ChildProcess> extra;
    extra.reserve(kExtraProcesses + 1);
    for (int i = 0; i < kExtraProcesses; ++i)
      extra.emplace_back(sleeper, std::vector<std::string>{sleeper.string(), "--sleep", std::to_string(i)});
    extra.emplace_back(client, std::vector<std::string>{client.string(), "--app-port=44909",
                                                        "--remoting-auth-token=bench-token"});
    benchmark::RunSpecifiedBenchmarks();
    for (auto& c : extra) c.stop();  // all children killed and reaped
  }
  benchmark::Shutdown();
  lcu::testing::set_clock(nullptr);
  return 0;
}
