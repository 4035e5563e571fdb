// bench_relay: relay_send of the real ~10 KB champion-select capture wrapped in a
// "session_update", against an npm "ws" client sending the same messages to the same WSS
// relay. Prints messages per second and call-to-frame latency (p50/p99, call to arrival at
// the relay) for both, awaited one by one and all in flight.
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

struct Latency {
  double p50_us = 0, p99_us = 0;
};
struct Figures {
  double seq_per_s = 0, burst_per_s = 0;
  Latency seq, burst;  // call to frame arrival at the relay
};

double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Call-to-arrival latency of the messages [from, to) (call times in ns by message index).
Latency latency(const std::map<int, std::int64_t>& calls, const std::vector<RelayFrame>& frames, int from, int to) {
  std::vector<double> lat;
  for (const auto& fr : frames) {
    int i = index_of(fr.payload);
    auto it = calls.find(i);
    if (i < from || i >= to || it == calls.end()) continue;
    lat.push_back(static_cast<double>(ns(fr.at) - it->second) / 1000.0);
  }
  return Latency{pct(lat, 0.5), pct(lat, 0.99)};
}

Figures figures(const std::map<int, std::int64_t>& calls, const std::vector<RelayFrame>& frames, int half,
                double seq_s, double burst_s) {
  Figures f;
  f.seq = latency(calls, frames, 0, half);
  f.burst = latency(calls, frames, half, 2 * half);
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
  // The same messages for the ws client, written before ours are moved into relay_send.
  std::string lines;
  for (const auto& m : msgs) lines += write_compact(m) + "\n";
  std::map<int, std::int64_t> calls;
  auto t0 = Clock::now();
  // One task on the pool awaiting each call in turn, as the page's awaited calls would be.
  // Each message is moved in: the timed loop copies nothing.
  rt::block_on([](std::vector<Json>* msgs, std::map<int, std::int64_t>* calls, int half) -> rt::Task<void> {
    for (int i = 0; i < half; ++i) {
      (*calls)[i] = ns(Clock::now());
      (void)co_await relay::relay_send(std::move((*msgs)[static_cast<std::size_t>(i)]));
    }
  }(&msgs, &calls, half));
  auto t1 = Clock::now();
  struct Done { std::atomic<int> n{0}; } done;
  std::vector<std::int64_t> burst_calls(static_cast<std::size_t>(half));
  for (int i = half; i < n; ++i) {
    burst_calls[static_cast<std::size_t>(i - half)] = ns(Clock::now());
    rt::spawn([](Json m, Done* d) -> rt::Task<void> {
      (void)co_await relay::relay_send(std::move(m));
      d->n++;
    }(std::move(msgs[static_cast<std::size_t>(i)]), &done));
  }
  while (done.n.load() < half) std::this_thread::sleep_for(std::chrono::microseconds(200));
  auto t2 = Clock::now();
  for (int i = half; i < n; ++i) calls[i] = burst_calls[static_cast<std::size_t>(i - half)];
  server.wait_frames(static_cast<std::size_t>(n) + 1, std::chrono::seconds(60));
  auto ours = figures(calls, server.frames_of(1), half, std::chrono::duration<double>(t1 - t0).count(),
                      std::chrono::duration<double>(t2 - t1).count());
  (void)run(relay::relay_disconnect());
  while (server.open() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // npm ws: the same messages, from Node.js.
  Figures theirs;
  if (NodePeer::available()) {
    TempDir dir;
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
  std::printf("%-18s %10s %9s %9s %10s %9s %9s\n", "", "awaited/s", "p50 us", "p99 us", "flight/s", "p50 us",
              "p99 us");
  auto row = [](const char* name, const Figures& f) {
    std::printf("%-18s %10.0f %9.0f %9.0f %10.0f %9.0f %9.0f\n", name, f.seq_per_s, f.seq.p50_us, f.seq.p99_us,
                f.burst_per_s, f.burst.p50_us, f.burst.p99_us);
  };
  row("relay_send (ours)", ours);
  row("npm ws client", theirs);
  if (theirs.seq_per_s > 0)
    std::printf("ratio ours/ws msg/s: awaited %.2f, in flight %.2f\n", ours.seq_per_s / theirs.seq_per_s,
                ours.burst_per_s / theirs.burst_per_s);
  return 0;
}
