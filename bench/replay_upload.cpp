// Upload of a 64 MiB replay (16 parts) by `replays_sync` to the fake service over
// loopback, against the curl command-line tool posting the same 16 parts to the same
// server in one run; peak memory of the uploading process.
//
// Run it isolated, as the integration tests are (it binds the fixed test ports):
//   tests/support/isolated build/bench/bench_replay_upload
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "config/config.h"
#include "peer_process.h"
#include "store/data_folder.h"
#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/temp_env.h"
#include "sync/candidates.h"
#include "sync/replay_upload.h"
#include "sync/replays.h"

namespace {

using namespace zc;
// 64 × 1,048,576 = 67,108,864 bytes; the mock client writes a replay of this size, and every
// throughput figure counts this many bytes per iteration.
constexpr std::size_t SIZE = 64 * 1048576;
const char* PUUID = "bench-puuid";
// Built from the "AB1" platformId and 4242 gameId of the history entry in main; the fake service
// names it as wanted, and it names the replay file that both uploads read.
const std::string KEY = "AB1_4242";

std::string g_folder;  // the mock client's replay folder
double g_ours_mbps = 0, g_curl_mbps = 0;

// Decimal megabytes per second of wall time: 8 iterations × 67,108,864 bytes = 536.9 MB, so in 2 s
// that is about 268 MB/s.
double mbps(std::int64_t iterations, std::chrono::steady_clock::duration d) {
  return static_cast<double>(iterations) * SIZE / 1e6 / std::chrono::duration<double>(d).count();
}

// Wrapped in a task returning an optional so that rt::block_on hands back a value the benchmark
// can dereference; the inner Result holds the count of replays uploaded.
rt::Task<std::optional<Result<std::uint32_t>>> one_pass() { co_return co_await sync::sync_replays(PUUID, true); }

// ru_maxrss is the process's peak so far (KiB on Linux), not its current size, so the reading
// after the loop can never be below the one before.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void BM_ReplaysSyncUpload(benchmark::State& state) {
  zc::test::TempAppData appdata;
  zc::test::sign_in("bench-session");
  const long rss_before = peak_rss_kib();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto r = *rt::block_on(one_pass());
    // Each pass must upload exactly the one wanted replay; the service's replay_wanted reply is
    // fixed, so every pass finds it wanted again.
    if (!r || *r != 1) state.SkipWithError("the upload failed");
  }
  g_ours_mbps = mbps(state.iterations(), std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  state.counters["peak_rss_before_MiB"] = static_cast<double>(rss_before) / 1024.0;
}

// The curl command is built and the parts written before the clock starts, so only the curl runs
// are timed.
void BM_CurlSameParts(benchmark::State& state) {
  zc::test::TempDir dir;
  auto bytes = store::read_file(std::filesystem::path(g_folder) / sync::rofl_file_name(KEY), SIZE * 2);
  if (!bytes) { state.SkipWithError("no replay"); return; }
  const std::size_t n = sync::part_count(bytes->size());
  const std::string digest = sync::sha256_hex(*bytes);
  std::string cmd = "curl -s -o /dev/null --fail --cacert '" + zc::test::TestCa::shared().ca_file().string() + "'";
  for (std::size_t p = 1; p <= n; ++p) {
    auto part = dir.path() / ("part" + std::to_string(p));
    // Part p starts at (p - 1) parts in; the min leaves the last part only the bytes that remain.
    std::size_t off = (p - 1) * sync::REPLAY_PART_SIZE;
    zc::test::write_text(part, bytes->substr(off, std::min(sync::REPLAY_PART_SIZE, bytes->size() - off)));
    // --next starts a new request within the same curl run, so all parts go through one process,
    // with every option repeated.
    if (p > 1) cmd += " --next -s -o /dev/null --fail --cacert '" + zc::test::TestCa::shared().ca_file().string() + "'";
    cmd += " -H 'Authorization: Bearer bench-session' -H 'content-type: application/octet-stream'";
    // Only the last part carries the SHA-256 of the whole replay.
    if (p == n) cmd += " -H 'X-Sha256: " + digest + "'";
    cmd += " --data-binary @'" + part.string() + "' '" + std::string(config::SERVICE_API_URL) +
           "?endpoint=replay_put&match_id=" + KEY + "&part=" + std::to_string(p) + "&of=" + std::to_string(n) + "'";
  }
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
  g_curl_mbps = mbps(state.iterations(), std::chrono::steady_clock::now() - start);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

BENCHMARK(BM_ReplaysSyncUpload)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();
BENCHMARK(BM_CurlSameParts)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The peers: the fake service taking every part, and the mock client holding one
  // wanted custom game whose replay is ready.
  const auto& ca = zc::test::TestCa::shared();  // made before the fork, shared with the child
  // The peers are statics so they outlive the lambda; the child keeps serving until the parent's
  // PeerProcess ends it.
  zc::bench::PeerProcess peers([](const auto& report) {
    static zc::test::FakeService service;
    static zc::test::MockClient client;
    service.on("replay_wanted", zc::test::Reply::json({{"wanted", {KEY}}}));
    service.on("replay_put", zc::test::Reply::json({{"success", true}}));
    client.history(PUUID, {{{"gameId", 4242}, {"queueId", 0}, {"gameCreation", sync::now_unix_ms() - 60000},
                            {"platformId", "AB1"}, {"gameType", "CUSTOM_GAME"}}});
    client.replay_states(4242, {"watch"});
    client.write_replay(KEY, zc::test::replay_bytes(SIZE));
    // One line, "port folder", split apart at the first space below.
    report(std::to_string(client.server().port()) + " " + client.replay_folder().string());
    // The request log keeps every body: empty it now and then.
    std::thread([] {
      for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        service.clear();
      }
    }).detach();
  });
  // The folder is everything after the first space, so it may itself hold spaces.
  auto space = peers.line().find(' ');
  g_folder = peers.line().substr(space + 1);
  ::setenv("ZOBRIN_MOCK_LCU", (peers.line().substr(0, space) + ":" + zc::test::MOCK_LCU_TOKEN).c_str(), 1);
  ::setenv("SSL_CERT_FILE", ca.ca_file().c_str(), 1);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The ratio is 0 when curl reported no throughput, such as when its benchmark was filtered out.
  std::printf("upload of 64 MiB in 16 parts: replays_sync %.0f MB/s, curl %.0f MB/s, ratio %.2f\n", g_ours_mbps,
              g_curl_mbps, g_curl_mbps > 0 ? g_ours_mbps / g_curl_mbps : 0.0);
  // The error_code overload keeps a failed removal from throwing.
  std::error_code ec;
  std::filesystem::remove_all(g_folder, ec);
  return 0;
}
