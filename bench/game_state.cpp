// `get_game_state` in champion select against the mock client answering the real ~10 KB
// session capture: answers per second with 64 calls in flight, and CPU time per answer
// (the mock client runs in a child process, so the CPU time is the program's own).
//
//   tests/support/isolated build/bench/bench_game_state
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lcu/game_state.h"
#include "peer_process.h"
#include "support/mock_client.h"
#include "support/temp_env.h"

namespace {

using namespace zc;
constexpr int IN_FLIGHT = 64;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

struct Counts {
  std::atomic<std::int64_t> answers{0}, errors{0};
  std::atomic<int> running{0};
};

rt::Task<void> caller(Counts* c, std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    auto r = co_await lcu::get_game_state();
    (r ? c->answers : c->errors)++;
  }
  c->running--;
}

void BM_GameStateChampSelect(benchmark::State& state) {
  zc::test::TempAppData appdata;  // signed out: champion select makes no service call
  std::int64_t answers = 0, errors = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    Counts c;
    c.running = IN_FLIGHT;
    auto start = std::chrono::steady_clock::now();
    double cpu0 = cpu_seconds();
    for (int i = 0; i < IN_FLIGHT; ++i) rt::spawn(caller(&c, start + std::chrono::seconds(3)));
    while (c.running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu += cpu_seconds() - cpu0;
    answers += c.answers;
    errors += c.errors;
  }
  if (errors) state.SkipWithError("some calls failed");
  state.counters["answers_per_s"] = static_cast<double>(answers) / wall;
  state.counters["cpu_us_per_answer"] = answers ? cpu * 1e6 / static_cast<double>(answers) : 0;
  state.counters["answers"] = static_cast<double>(answers);
}

BENCHMARK(BM_GameStateChampSelect)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  zc::bench::PeerProcess peers([](const auto& report) {
    static zc::test::MockClient client;
    client.phase("ChampSelect");
    client.route("/lol-champ-select/v1/session",
                 zc::test::Reply{200, zc::test::fixture("lcu/cs-2024-01-12T184815.200.json"), {}});
    report(std::to_string(client.server().port()));
  });
  ::setenv("ZOBRIN_MOCK_LCU", (peers.line() + ":" + zc::test::MOCK_LCU_TOKEN).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
