// Discovery from many threads at once: one lock held through each scan, callers that waited
// through a successful scan answered from its cache, the mock path answering while a scan
// holds the lock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lcu/discovery.h"
#include "support/child_process.h"
#include "support/discovery_clock.h"
#include "support/temp_env.h"

namespace zc::lcu {
namespace {

using namespace std::chrono_literals;

// A clock that holds its caller (a scan in progress, lock held) until released.
std::mutex g_gate_m;
std::condition_variable g_gate_cv;
bool g_inside = false;
bool g_open = false;
MonotonicClock::time_point gated_now() {
  std::unique_lock lock(g_gate_m);
  g_inside = true;
  g_gate_cv.notify_all();
  g_gate_cv.wait(lock, [] { return g_open; });
  return test::DiscoveryClock::now();
}

class DiscoveryThreads : public ::testing::Test {
 protected:
  test::DiscoveryClock clock_;
  test::ScopedEnv no_mock_{MOCK_LCU_VAR, std::nullopt};
  test::TempDir dir_;
};

TEST_F(DiscoveryThreads, ConcurrentCallersShareOneScan) {
  auto exe = test::sleeper_named(dir_.path(), "LeagueClientUx.exe");
  test::ChildProcess client(exe, {exe.string(), "--app-port=4321", "--remoting-auth-token=shared"});

  constexpr int kThreads = 16;
  std::vector<std::optional<LcuCredentials>> answers(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      answers[i] = lcu_credentials();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_EQ(a, (LcuCredentials{"shared", 4321}));
  EXPECT_EQ(testing::scan_count(), 1u);
}

TEST_F(DiscoveryThreads, MockAnswersWhileAScanHoldsTheLock) {
  {
    std::lock_guard lock(g_gate_m);
    g_inside = false;
    g_open = false;
  }
  testing::set_clock(&gated_now);
  std::optional<LcuCredentials> scanned = LcuCredentials{"unset", 1};
  std::thread scanner([&] { scanned = lcu_credentials(); });
  {
    std::unique_lock lock(g_gate_m);
    ASSERT_TRUE(g_gate_cv.wait_for(lock, 30s, [] { return g_inside; }));
  }
  {
    test::ScopedEnv mock(MOCK_LCU_VAR, "2999:mock");
    EXPECT_EQ(lcu_credentials(), (LcuCredentials{"mock", 2999}));  // not waiting for the scan
  }
  {
    std::lock_guard lock(g_gate_m);
    g_open = true;
  }
  g_gate_cv.notify_all();
  scanner.join();
  EXPECT_FALSE(scanned);  // no client in this test's process list
}

}  // namespace
}  // namespace zc::lcu
