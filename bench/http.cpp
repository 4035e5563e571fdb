// 1,000 overlapping GETs against the mock client on loopback: the time until all have
// answered, and the most threads the process had meanwhile (read from /proc/self/task).
#include <sys/resource.h>

#include <atomic>
#include <future>

#include <benchmark/benchmark.h>

#include "net/http.h"
#include "support/http_server.h"
#include "support/thread_count.h"

namespace {

using namespace zc;
using namespace std::chrono_literals;

constexpr int kRequests = 1000;

// Each overlapping request holds a socket at both ends.
void raise_file_limit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur < l.rlim_max) {
    l.rlim_cur = l.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
}

struct Round {
  std::atomic<int> remaining{kRequests};
  std::atomic<int> failed{0};
  std::promise<void> done;
};

rt::Task<void> one_get(std::shared_ptr<net::HttpClient> shared, std::string url, std::shared_ptr<Round> round) {
  std::optional<net::HttpClient> own;
  if (!shared) {
    auto c = net::HttpClient::make(net::lcu_http_client());
    if (c) own.emplace(std::move(*c));
  }
  const net::HttpClient* client = shared ? shared.get() : (own ? &*own : nullptr);
  bool ok = false;
  if (client) {
    net::HttpRequest r;
    r.url = std::move(url);
    r.header("Authorization", "Basic cmlvdDp0b2tlbg==");
    auto resp = co_await client->send(std::move(r));
    ok = resp && resp->status == 200;
  }
  if (!ok) ++round->failed;
  if (--round->remaining == 0) round->done.set_value();
}

// range(0): 1 = one client for all requests of a round, 0 = a client per request (as the
// program's commands do).
void BM_OverlappingGets(benchmark::State& state) {
  raise_file_limit();
  test::HttpServer server;
  server.route("/lol-gameflow/v1/gameflow-phase", test::Reply{200, "\"None\"", {{"Content-Type", "application/json"}}});
  const std::string url = server.base_url() + "/lol-gameflow/v1/gameflow-phase";
  bool one_client = state.range(0) == 1;
  std::size_t peak = zc::test::thread_count();
  int failed = 0;
  for (auto _ : state) {
    std::shared_ptr<net::HttpClient> shared;
    if (one_client) shared = std::make_shared<net::HttpClient>(*net::HttpClient::make(net::lcu_http_client()));
    auto round = std::make_shared<Round>();
    auto fut = round->done.get_future();
    for (int i = 0; i < kRequests; ++i) rt::spawn(one_get(shared, url, round));
    while (fut.wait_for(1ms) != std::future_status::ready) peak = std::max(peak, zc::test::thread_count());
    failed += round->failed.load();
  }
  state.counters["threads_peak"] = static_cast<double>(peak);
  state.counters["failed"] = failed;
  state.counters["requests"] = benchmark::Counter(static_cast<double>(kRequests) * static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OverlappingGets)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
