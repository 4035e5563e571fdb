// bench_relay: relay_send of the real ~10 KB champion-select capture wrapped in a
// "session_update", against an npm "ws" client sending the same messages to the same WSS
// relay. Prints messages per second and call-to-frame latency (at the relay) for both.
// Run as: tests/support/isolated build/bench/bench_relay [MESSAGES]  (default 2000)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "config/config.h"
#include "relay/commands.h"
#include "relay/state.h"
#include "runtime/runtime.h"
#include "store/session.h"
#include "support/node_peer.h"
#include "support/relay_server.h"
#include "support/temp_env.h"
#include "support/test_ca.h"

using namespace zc;
using namespace zc::test;
using Clock = std::chrono::steady_clock;

namespace {

std::int64_t ns(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

Json message(const Json& data, int i) {
  return Json{{"type", "session_update"}, {"sessionId", "bench-" + std::to_string(i)}, {"data", data}};
}

int index_of(const std::string& payload) {
  auto at = payload.find("\"sessionId\":\"bench-");
  if (at == std::string::npos) return -1;
  return std::atoi(payload.c_str() + at + 19);
}

struct Figures {
  double seq_per_s = 0, burst_per_s = 0;
  double p50_us = 0, p99_us = 0, mean_us = 0;
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Figures from call times (ns, by message index) and the frames of one connection.
Figures figures(const std::map<int, std::int64_t>& calls, const std::vector<RelayFrame>& frames, int half,
                double seq_s, double burst_s) {
  Figures f;
  std::vector<double> lat;
  for (const auto& fr : frames) {
    int i = index_of(fr.payload);
    auto it = calls.find(i);
    if (i < 0 || i >= half || it == calls.end()) continue;
    lat.push_back(static_cast<double>(ns(fr.at) - it->second) / 1000.0);
  }
  f.p50_us = pct(lat, 0.5);
  f.p99_us = pct(lat, 0.99);
  double sum = 0;
  for (double l : lat) sum += l;
  f.mean_us = lat.empty() ? 0 : sum / static_cast<double>(lat.size());
  f.seq_per_s = half / seq_s;
  f.burst_per_s = half / burst_s;
  return f;
}

Result<Json> run(rt::Task<Result<Json>> t) {
  auto w = [](rt::Task<Result<Json>> t) -> rt::Task<std::optional<Result<Json>>> { co_return co_await std::move(t); };
  return *rt::block_on(w(std::move(t)));
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(2, std::atoi(argv[1])) & ~1 : 2000;
  const int half = n / 2;
  TempAppData app;
  TrustTestCa trust;
  (void)store::save_session(store::Session{"bench-token", 1, "Bench", "bench"});
  auto data = parse_json(fixture("lcu/cs-2024-01-12T184815.200.json")).value();
  std::printf("message: session_update around lcu/cs-2024-01-12T184815.200.json, %zu bytes on the wire\n",
              write_compact(message(data, 0)).size());
  RelayServer server;

  // relay_send: first each call awaited before the next, then all calls in flight at once.
  (void)run(relay::relay_connect(""));
  while (!run(relay::relay_status()).value().get<bool>()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::vector<Json> msgs;
  for (int i = 0; i < n; ++i) msgs.push_back(message(data, i));
  std::map<int, std::int64_t> calls;
  auto t0 = Clock::now();
  // One task on the pool awaiting each call in turn, as the page's awaited calls would be.
  rt::block_on([](const std::vector<Json>* msgs, std::map<int, std::int64_t>* calls, int half) -> rt::Task<void> {
    for (int i = 0; i < half; ++i) {
      (*calls)[i] = ns(Clock::now());
      Json m = (*msgs)[static_cast<std::size_t>(i)];
      (void)co_await relay::relay_send(std::move(m));
    }
  }(&msgs, &calls, half));
  auto t1 = Clock::now();
  struct Done { std::atomic<int> n{0}; } done;
  for (int i = half; i < n; ++i)
    rt::spawn([](Json m, Done* d) -> rt::Task<void> {
      (void)co_await relay::relay_send(std::move(m));
      d->n++;
    }(msgs[i], &done));
  while (done.n.load() < half) std::this_thread::sleep_for(std::chrono::microseconds(200));
  auto t2 = Clock::now();
  server.wait_frames(static_cast<std::size_t>(n) + 1, std::chrono::seconds(60));
  auto ours = figures(calls, server.frames_of(1), half, std::chrono::duration<double>(t1 - t0).count(),
                      std::chrono::duration<double>(t2 - t1).count());
  (void)run(relay::relay_disconnect());
  while (server.open() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // npm ws: the same messages, from Node.js.
  Figures theirs;
  if (NodePeer::available()) {
    TempDir dir;
    std::string lines;
    for (const auto& m : msgs) lines += write_compact(m) + "\n";
    write_text(dir.path() / "messages.jsonl", lines);
    NodePeer client("ws_client_bench.js", {std::to_string(config::RELAY_PORT), TestCa::shared().ca_file().string(),
                                           (dir.path() / "messages.jsonl").string()});
    int conn = 2;
    RelayServer::wait_until([&] {
      for (auto& l : client.lines()) if (l.contains("done") || l.contains("error")) return true;
      return false;
    }, std::chrono::seconds(120));
    RelayServer::wait_until([&] { return static_cast<int>(server.frames_of(conn).size()) >= n; }, std::chrono::seconds(60));
    std::map<int, std::int64_t> node_calls;
    double seq_s = 1, burst_s = 1;
    for (auto& l : client.lines()) {
      if (l.contains("error")) std::printf("ws client error: %s\n", l["error"].get<std::string>().c_str());
      if (l.contains("mode")) node_calls[l["i"].get<int>()] = std::stoll(l["t"].get<std::string>());
      if (l.contains("done")) {
        seq_s = std::stod(l["seq_ns"].get<std::string>()) / 1e9;
        burst_s = std::stod(l["burst_ns"].get<std::string>()) / 1e9;
      }
    }
    theirs = figures(node_calls, server.frames_of(conn), half, seq_s, burst_s);
  } else {
    std::printf("npm ws client not available (run scripts/setup)\n");
  }

  std::printf("%d messages per side (%d awaited one by one, %d in flight at once)\n", n, half, half);
  std::printf("%-22s %14s %14s %12s %12s %12s\n", "", "awaited msg/s", "in-flight msg/s", "p50 us", "p99 us", "mean us");
  auto row = [](const char* name, const Figures& f) {
    std::printf("%-22s %14.0f %14.0f %12.1f %12.1f %12.1f\n", name, f.seq_per_s, f.burst_per_s, f.p50_us, f.p99_us, f.mean_us);
  };
  row("relay_send (ours)", ours);
  row("npm ws client", theirs);
  if (theirs.seq_per_s > 0)
    std::printf("ratio ours/ws: awaited %.2f, in flight %.2f, p50 latency %.2f\n", ours.seq_per_s / theirs.seq_per_s,
                ours.burst_per_s / theirs.burst_per_s, ours.p50_us / theirs.p50_us);
  return 0;
}
