// bench_relay: relay_send of the real ~10 KB champion-select capture wrapped in a
// "session_update", against an npm "ws" client sending the same messages to the same WSS
// relay. Prints messages per second and call-to-frame latency (p50/p99, call to arrival at
// the relay) for both, awaited one by one and all in flight.
// Each side first sends WARM_UP messages untimed (Node's JIT, our allocator and the TLS
// session settle), then the timed messages; the whole is repeated ROUNDS times, ours and
// ws's alternating, and the medians are printed beside each round's ratios.
// Run as: tests/support/isolated build/bench/bench_relay [MESSAGES [ROUNDS]]  (default 2000 3)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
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

constexpr int WARM_UP = 200;  // untimed messages per side and round, half awaited

// The timed messages are "bench-<i>", the warm-up ones "warm-<i>".
Json message(const Json& data, const std::string& prefix, int i) {
  return Json{{"type", "session_update"}, {"sessionId", prefix + std::to_string(i)}, {"data", data}};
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

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Figures median_of(const std::vector<Figures>& rounds) {
  auto of = [&](auto field) {
    std::vector<double> v;
    for (const auto& f : rounds) v.push_back(field(f));
    return median(v);
  };
  Figures m;
  m.seq_per_s = of([](const Figures& f) { return f.seq_per_s; });
  m.burst_per_s = of([](const Figures& f) { return f.burst_per_s; });
  m.seq = {of([](const Figures& f) { return f.seq.p50_us; }), of([](const Figures& f) { return f.seq.p99_us; })};
  m.burst = {of([](const Figures& f) { return f.burst.p50_us; }), of([](const Figures& f) { return f.burst.p99_us; })};
  return m;
}

Result<Json> run(rt::Task<Result<Json>> t) {
  auto w = [](rt::Task<Result<Json>> t) -> rt::Task<std::optional<Result<Json>>> { co_return co_await std::move(t); };
  return *rt::block_on(w(std::move(t)));
}

// relay_send of `msgs`: the first half each call awaited before the next (one task on the
// pool awaiting each in turn, as the page's awaited calls would be), then the second half
// all in flight at once. Each message is moved in: the timed loops copy nothing. Answers
// the seconds each half took and records each call's time in `calls` by message index.
std::pair<double, double> send_ours(std::vector<Json> msgs, std::map<int, std::int64_t>* calls) {
  const int n = static_cast<int>(msgs.size()), half = n / 2;
  auto t0 = Clock::now();
  rt::block_on([](std::vector<Json>* msgs, std::map<int, std::int64_t>* calls, int half) -> rt::Task<void> {
    for (int i = 0; i < half; ++i) {
      if (calls) (*calls)[i] = ns(Clock::now());
      (void)co_await relay::relay_send(std::move((*msgs)[static_cast<std::size_t>(i)]));
    }
  }(&msgs, calls, half));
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
  while (done.n.load() < n - half) std::this_thread::sleep_for(std::chrono::microseconds(200));
  auto t2 = Clock::now();
  if (calls)
    for (int i = half; i < n; ++i) (*calls)[i] = burst_calls[static_cast<std::size_t>(i - half)];
  return {std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count()};
}

std::vector<Json> messages(const Json& data, const std::string& prefix, int n) {
  std::vector<Json> msgs;
  for (int i = 0; i < n; ++i) msgs.push_back(message(data, prefix, i));
  return msgs;
}

// One round of ours on a fresh connection.
Figures round_ours(RelayServer& server, const Json& data, int n) {
  (void)run(relay::relay_connect(""));
  while (!run(relay::relay_status()).value().get<bool>()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int conn = server.newest();
  send_ours(messages(data, "warm-", WARM_UP), nullptr);
  auto msgs = messages(data, "bench-", n);
  std::map<int, std::int64_t> calls;
  auto [seq_s, burst_s] = send_ours(std::move(msgs), &calls);
  RelayServer::wait_until([&] { return static_cast<int>(server.frames_of(conn).size()) > WARM_UP + n; },
                          std::chrono::seconds(60));
  auto f = figures(calls, server.frames_of(conn), n / 2, seq_s, burst_s);
  (void)run(relay::relay_disconnect());
  while (server.open() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return f;
}

// One round of the npm ws client, a fresh Node.js process.
std::optional<Figures> round_ws(RelayServer& server, const std::filesystem::path& file, int n) {
  const int before = server.newest();
  NodePeer client("ws_client_bench.js", {std::to_string(config::RELAY_PORT), TestCa::shared().ca_file().string(),
                                         file.string(), std::to_string(WARM_UP)});
  RelayServer::wait_until([&] {
    for (auto& l : client.lines()) if (l.contains("done") || l.contains("error")) return true;
    return false;
  }, std::chrono::seconds(120));
  const int conn = server.newest();
  if (conn == before) {
    std::printf("ws client: no connection\n");
    return std::nullopt;
  }
  RelayServer::wait_until([&] { return static_cast<int>(server.frames_of(conn).size()) >= WARM_UP + n; },
                          std::chrono::seconds(60));
  std::map<int, std::int64_t> node_calls;
  std::optional<double> seq_s, burst_s;
  for (auto& l : client.lines()) {
    if (l.contains("error")) {
      std::printf("ws client error: %s\n", l["error"].get<std::string>().c_str());
      return std::nullopt;
    }
    if (l.contains("mode")) node_calls[l["i"].get<int>()] = std::stoll(l["t"].get<std::string>());
    if (l.contains("done")) {
      seq_s = std::stod(l["seq_ns"].get<std::string>()) / 1e9;
      burst_s = std::stod(l["burst_ns"].get<std::string>()) / 1e9;
    }
  }
  if (!seq_s || !burst_s) {
    std::printf("ws client: no result\n");
    return std::nullopt;
  }
  while (server.open() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return figures(node_calls, server.frames_of(conn), n / 2, *seq_s, *burst_s);
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::max(2, std::atoi(argv[1])) & ~1 : 2000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  TempAppData app;
  TrustTestCa trust;
  (void)store::save_session(store::Session{"bench-token", 1, "Bench", "bench"});
  auto data = parse_json(fixture("lcu/cs-2024-01-12T184815.200.json")).value();
  std::printf("message: session_update around lcu/cs-2024-01-12T184815.200.json, %zu bytes on the wire\n",
              write_compact(message(data, "bench-", 0)).size());
  if (!NodePeer::available()) std::printf("npm ws client not available (run scripts/setup)\n");
  RelayServer server;

  // The ws client reads the same messages, warm-up first, one JSON text per line.
  TempDir dir;
  std::string lines;
  for (const auto& m : messages(data, "warm-", WARM_UP)) lines += write_compact(m) + "\n";
  for (const auto& m : messages(data, "bench-", n)) lines += write_compact(m) + "\n";
  write_text(dir.path() / "messages.jsonl", lines);

  std::vector<Figures> ours, theirs;
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(round_ours(server, data, n));
    if (!NodePeer::available()) continue;
    auto ws = round_ws(server, dir.path() / "messages.jsonl", n);
    if (!ws) return 1;
    theirs.push_back(*ws);
    std::printf("round %d ratio ours/ws msg/s: awaited %.2f, in flight %.2f\n", r + 1,
                ours.back().seq_per_s / ws->seq_per_s, ours.back().burst_per_s / ws->burst_per_s);
  }

  std::printf("%d messages per side and round (%d awaited one by one, %d in flight at once), "
              "median of %d rounds\n", n, n / 2, n / 2, rounds);
  std::printf("%-18s %10s %9s %9s %10s %9s %9s\n", "", "awaited/s", "p50 us", "p99 us", "flight/s", "p50 us",
              "p99 us");
  auto row = [](const char* name, const Figures& f) {
    std::printf("%-18s %10.0f %9.0f %9.0f %10.0f %9.0f %9.0f\n", name, f.seq_per_s, f.seq.p50_us, f.seq.p99_us,
                f.burst_per_s, f.burst.p50_us, f.burst.p99_us);
  };
  auto a = median_of(ours);
  row("relay_send (ours)", a);
  if (theirs.empty()) return 0;
  auto b = median_of(theirs);
  row("npm ws client", b);
  std::printf("ratio ours/ws msg/s (medians): awaited %.2f, in flight %.2f\n", a.seq_per_s / b.seq_per_s,
              a.burst_per_s / b.burst_per_s);
  return 0;
}
