// The run time's lock, wake-up, sleeps and time-outs, run on the real pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "runtime/runtime.h"

namespace rt = zc::rt;
using namespace std::chrono_literals;

namespace {

// Runs `body(args...)` as a detached task. The body is a captureless coroutine: what it
// needs comes as parameters, which live in the coroutine frame (captures would not).
std::atomic<int> live_tasks{0};

// The task is counted before it is spawned, so Drain cannot see zero before it starts. The
// completion handler decrements the count whether the body ended normally or by exception.
template <class F, class... A>
void go(F body, A&&... args) {
  ++live_tasks;
  rt::asio::co_spawn(rt::executor(), body(std::forward<A>(args)...), [](std::exception_ptr) { --live_tasks; });
}

// Declared early so that Drain's destructor can call it before the template below is defined.
bool eventually_impl(const std::function<bool()>& cond);

// Declared after the objects that a test's tasks use, so that it is destroyed before them:
// waits until every task has ended (its coroutine frame, guards included, is gone).
struct Drain {
  ~Drain() { EXPECT_TRUE(eventually_impl([] { return live_tasks == 0; })) << "tasks still running"; }
};

// Polls `cond` for up to 5 s; the tests wait for states, never for fixed times.
template <class F>
bool eventually(F cond) {
  // Checks once more after the deadline, so a condition that came true during the last sleep still
  // counts.
  auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    if (cond()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return cond();
}
bool eventually_impl(const std::function<bool()>& cond) { return eventually(cond); }

// The lock is held first, so every task queues; after release, they must be served 0 to N-1.
TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  rt::AsyncMutex m;
  auto first = m.try_lock();
  ASSERT_TRUE(first);
  std::mutex order_m;
  std::vector<int> order;
  std::atomic<int> done{0};
  constexpr int N = 50;
  Drain drain;
  for (int i = 0; i < N; ++i) {
    go([](rt::AsyncMutex& m, std::mutex& order_m, std::vector<int>& order, std::atomic<int>& done,
          int i) -> rt::Task<void> {
      auto g = co_await m.lock();
      {
        std::lock_guard l(order_m);
        order.push_back(i);
      }
      co_await rt::sleep(100us);  // hold across a suspension point
      ++done;
    }, m, order_m, order, done, i);
    // Each waiter is queued before the next one starts, so arrival order is 0..N-1.
    ASSERT_TRUE(eventually([&] { return m.waiters() == static_cast<size_t>(i + 1); }));
  }
  first->release();
  ASSERT_TRUE(eventually([&] { return done == N; }));
  std::vector<int> want(N);
  for (int i = 0; i < N; ++i) want[i] = i;
  EXPECT_EQ(order, want);
  // Once all N have finished, the lock must be free again.
  EXPECT_TRUE(m.try_lock());
}

// A stopped waiter gets a guard that owns nothing and leaves the queue (2 waiters become 1). The
// waiter behind it stays queued until the holder releases.
TEST(AsyncMutex, StoppedWaiterLeavesQueueWithoutHoldingLock) {
  rt::AsyncMutex m;
  auto holder = m.try_lock();
  auto stop = rt::make_stop_token();
  std::atomic<int> stopped_result{-1};
  std::atomic<bool> third_got{false};
  Drain drain;
  go([](rt::AsyncMutex& m, rt::StopToken stop, std::atomic<int>& out) -> rt::Task<void> {
    auto g = co_await m.lock(stop);
    out = g.owns() ? 1 : 0;
  }, m, stop, stopped_result);
  ASSERT_TRUE(eventually([&] { return m.waiters() == 1; }));
  go([](rt::AsyncMutex& m, std::atomic<bool>& got) -> rt::Task<void> {
    auto g = co_await m.lock();
    got = true;
  }, m, third_got);
  ASSERT_TRUE(eventually([&] { return m.waiters() == 2; }));
  stop->request_stop();
  ASSERT_TRUE(eventually([&] { return stopped_result != -1; }));
  EXPECT_EQ(stopped_result, 0);
  EXPECT_EQ(m.waiters(), 1u);
  EXPECT_FALSE(third_got);
  holder->release();
  ASSERT_TRUE(eventually([&] { return third_got.load(); }));
  // The third task gives the lock up only as its coroutine ends, hence the wait.
  EXPECT_TRUE(eventually([&] { return m.try_lock().has_value(); }));
}

// The lock must stay taken while its holder is suspended, and pass on once the holder is stopped.
TEST(AsyncMutex, AbandonedHolderReleases) {
  rt::AsyncMutex m;
  auto stop = rt::make_stop_token();
  std::atomic<bool> holding{false};
  // The holder waits on a wake-up that never comes; stopping it ends the coroutine, whose
  // guard then gives the lock up.
  rt::Notify never;
  Drain drain;
  go([](rt::AsyncMutex& m, rt::Notify& never, rt::StopToken stop, std::atomic<bool>& holding) -> rt::Task<void> {
    auto g = co_await m.lock();
    holding = true;
    co_await never.wait(stop);
  }, m, never, stop, holding);
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  EXPECT_FALSE(m.try_lock());
  std::atomic<bool> next{false};
  go([](rt::AsyncMutex& m, std::atomic<bool>& next) -> rt::Task<void> {
    auto g = co_await m.lock();
    next = true;
  }, m, next);
  // Stopping the holder's wait ends its body; its guard then hands the lock to the queued task.
  stop->request_stop();
  EXPECT_TRUE(eventually([&] { return next.load(); }));
}

// inside counts the current holders, and max_inside keeps the highest value seen. Any overlap
// among the 2000 tasks would push it above 1.
TEST(AsyncMutex, ManyContendersKeepMutualExclusion) {
  rt::AsyncMutex m;
  std::atomic<int> inside{0}, max_inside{0}, done{0};
  constexpr int N = 2000;
  Drain drain;
  for (int i = 0; i < N; ++i) {
    go([](rt::AsyncMutex& m, std::atomic<int>& inside, std::atomic<int>& max_inside,
          std::atomic<int>& done) -> rt::Task<void> {
      auto g = co_await m.lock();
      int now = ++inside;
      int prev = max_inside.load();
      // On failure compare_exchange_weak reloads prev, so the loop ends once max_inside already
      // holds a value at least equal to now.
      while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {}
      // When done is a multiple of 7, the holder yields with a zero sleep, which also tests
      // handing over across a suspension.
      if (done % 7 == 0) co_await rt::sleep(0s);
      --inside;
      ++done;
    }, m, inside, max_inside, done);
  }
  ASSERT_TRUE(eventually([&] { return done == N; }));
  EXPECT_EQ(max_inside, 1);
}

// The loop keeps waiting and counting wake-ups until it is stopped.
TEST(Notify, StoresAtMostOneWakeUp) {
  rt::Notify n;
  n.notify_one();
  n.notify_one();
  n.notify_one();
  std::atomic<int> woke{0};
  auto stop = rt::make_stop_token();
  Drain drain;
  go([](rt::Notify& n, rt::StopToken stop, std::atomic<int>& woke) -> rt::Task<void> {
    while (co_await n.wait(stop)) ++woke;
  }, n, stop, woke);
  ASSERT_TRUE(eventually([&] { return woke == 1; }));
  // 20 ms with no second wake-up shows the extra notifications were not stored.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woke, 1) << "three notifications before the wait collapse into one";
  n.notify_one();
  ASSERT_TRUE(eventually([&] { return woke == 2; }));
  // Stopping ends the loop, since wait then returns false, so Drain sees the task end.
  stop->request_stop();
}

TEST(Notify, StopEndsTheWaitWithoutConsumingALaterNotification) {
  rt::Notify n;
  auto stop = rt::make_stop_token();
  std::atomic<int> result{-1};
  Drain drain;
  go([](rt::Notify& n, rt::StopToken stop, std::atomic<int>& result) -> rt::Task<void> {
    result = (co_await n.wait(stop)) ? 1 : 0;
  }, n, stop, result);
  std::this_thread::sleep_for(5ms);
  stop->request_stop();
  ASSERT_TRUE(eventually([&] { return result != -1; }));
  EXPECT_EQ(result, 0);
  // block_on below can return true only because this wake-up is still stored.
  n.notify_one();  // stored for the next waiter, not lost to the stopped one
  EXPECT_TRUE(rt::block_on(n.wait()));
}

// An hour-long sleep returns false soon after its stop is requested. A sleep that runs its full
// time returns true.
TEST(Sleep, StopEndsItEarly) {
  auto stop = rt::make_stop_token();
  std::atomic<int> result{-1};
  Drain drain;
  go([](rt::StopToken stop, std::atomic<int>& result) -> rt::Task<void> {
    result = (co_await rt::sleep(1h, stop)) ? 1 : 0;
  }, stop, result);
  std::this_thread::sleep_for(5ms);
  stop->request_stop();
  ASSERT_TRUE(eventually([&] { return result != -1; }));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(rt::block_on(rt::sleep(1ms)));
}

// The task's value comes back wrapped in an optional, or nullopt at the deadline.
TEST(WithTimeout, AnswersTheValueOrNoneAtTheDeadline) {
  auto quick = []() -> rt::Task<int> { co_return 7; };
  EXPECT_EQ(rt::block_on(rt::with_timeout(1s, quick())), std::optional<int>(7));

  std::atomic<bool> cancelled{false};
  auto slow = []() -> rt::Task<int> {
    co_await rt::sleep(300ms);
    co_return 1;
  };
  // A 10 ms deadline against a 300 ms sleep: the result is none, and the cancel callback has run.
  auto r = rt::block_on(rt::with_timeout(10ms, slow(), [&] { cancelled = true; }));
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(cancelled);
}

// block_on and with_timeout must not need a default value of the result type.
TEST(BlockOn, RunsTasksWhoseResultHasNoDefault) {
  struct NoDefault {
    explicit NoDefault(int v) : v(v) {}
    int v;
  };
  auto make = []() -> rt::Task<NoDefault> { co_return NoDefault(3); };
  EXPECT_EQ(rt::block_on(make()).v, 3);
  auto timed = rt::block_on(rt::with_timeout(1s, make()));
  ASSERT_TRUE(timed);
  EXPECT_EQ(timed->v, 3);
}

// An exception thrown by the inner task reaches the caller of block_on instead of turning into
// nullopt.
TEST(WithTimeout, PassesExceptionsOn) {
  auto failing = []() -> rt::Task<int> {
    throw std::runtime_error("boom");
    co_return 0;
  };
  EXPECT_THROW(rt::block_on(rt::with_timeout(1s, failing())), std::runtime_error);
}

// The body gets a stop token from spawn_abortable. abort() stops it, so the sleep returns false
// and ends the loop; aborted() then reports true.
TEST(TaskHandle, AbortStopsTheTask) {
  std::atomic<bool> ended{false};
  auto body = [](rt::StopToken stop, std::atomic<bool>& ended) -> rt::Task<void> {
    while (co_await rt::sleep(1ms, stop)) {}
    ended = true;
  };
  auto h = rt::spawn_abortable([&](rt::StopToken stop) { return body(stop, ended); });
  std::this_thread::sleep_for(5ms);
  // After 5 ms the loop must still be running, so the end below comes from abort alone.
  EXPECT_FALSE(ended);
  h.abort();
  EXPECT_TRUE(eventually([&] { return ended.load(); }));
  EXPECT_TRUE(h.aborted());
}

}  // namespace
