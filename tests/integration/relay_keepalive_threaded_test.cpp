// The keep-alive's schedule on a clock of the test's own, against our WSS relay: the times
// asserted are the protocol's scheduled ones, never the machine's.
#include "relay_support.h"

#include <mutex>

namespace zc::test {
namespace {

using relay::relay_connect;
using relay::relay_send;
using Op = RelayFrame::Op;

// A clock that moves only when the test advances it.
class ManualClock final : public relay::KeepaliveClock {
 public:
  rt::Clock::time_point now() override {
    std::lock_guard lock(m_);
    return now_;
  }
  rt::Task<bool> sleep_until(rt::Clock::time_point at, rt::StopToken stop) override {
    auto w = std::make_shared<Waiter>();
    w->at = at;
    {
      std::lock_guard lock(m_);
      if (at <= now_) co_return true;
      waiters_.push_back(w);
    }
    std::uint64_t id = 0;
    if (stop) id = stop->add([this, w] { end(w, false); });
    bool slept = co_await w->signal.wait();
    if (stop && id) stop->remove(id);
    co_return slept;
  }
  void advance(std::chrono::milliseconds d) {
    std::vector<std::shared_ptr<Waiter>> due;
    {
      std::lock_guard lock(m_);
      now_ += d;
      for (auto& w : waiters_)
        if (w->at <= now_) due.push_back(w);
    }
    for (auto& w : due) end(w, true);
  }
  // The deadlines of the sleeps under way.
  std::vector<rt::Clock::time_point> sleeping() {
    std::lock_guard lock(m_);
    std::vector<rt::Clock::time_point> out;
    for (auto& w : waiters_) out.push_back(w->at);
    return out;
  }
  const rt::Clock::time_point start = rt::Clock::time_point() + std::chrono::hours(1);

 private:
  struct Waiter {
    rt::Clock::time_point at;
    rt::detail::Signal signal;
  };
  void end(const std::shared_ptr<Waiter>& w, bool value) {
    {
      std::lock_guard lock(m_);
      std::erase(waiters_, w);
    }
    w->signal.fire(value);
  }
  std::mutex m_;
  rt::Clock::time_point now_ = start;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

class RelayKeepalive : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    auto t = fast_timings();
    t.keepalive = 20000ms;  // the shipped period
    relay::set_relay_timings_for_tests(t);
    relay::set_keepalive_clock_for_tests(clock_);
  }
  void TearDown() override {
    RelayTest::TearDown();
    relay::set_keepalive_clock_for_tests(nullptr);
  }
  // The keep-alive task sleeps until `at` (start + the given offset).
  bool sleeps_until(std::chrono::milliseconds offset) {
    return eventually([&] {
      auto s = clock_->sleeping();
      return s.size() == 1 && s[0] == clock_->start + offset;
    }, 30s);
  }
  int pings(const RelayServer& server, int connection) {
    int n = 0;
    for (const auto& f : server.frames_of(connection)) n += f.op == Op::ping;
    return n;
  }
  // Every frame written before now has reached the relay: a message sent now arrives
  // after them.
  void flush(RelayServer& server, int connection) {
    const auto before = server.frames_of(connection).size();
    ASSERT_TRUE(run(relay_send(Json{{"type", "mark"}})).ok());
    ASSERT_TRUE(eventually([&] {
      auto f = server.frames_of(connection);
      for (std::size_t k = before; k < f.size(); ++k)
        if (f[k].op == Op::text && f[k].payload == R"({"type":"mark"})") return true;
      return false;
    }, 30s));
  }
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
};

TEST_F(RelayKeepalive, FirstPingTwentySecondsAfterGoingLiveAndMissedTicksCaughtUp) {
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  ASSERT_TRUE(sleeps_until(20s));  // the tick at the start sends nothing

  clock_->advance(19999ms);
  ASSERT_TRUE(sleeps_until(20s));
  flush(server, 1);
  EXPECT_EQ(pings(server, 1), 0);

  clock_->advance(1ms);  // start + 20 s
  ASSERT_TRUE(sleeps_until(40s));
  flush(server, 1);
  EXPECT_EQ(pings(server, 1), 1);

  // The clock jumps past the ticks at 40, 60 and 80 s at once: one Ping for each missed
  // tick, at once, and the schedule goes on at its own phase (start + 100 s), not from
  // the time of the last Ping.
  clock_->advance(65s);  // start + 85 s
  ASSERT_TRUE(sleeps_until(100s));
  flush(server, 1);
  EXPECT_EQ(pings(server, 1), 4);

  clock_->advance(15s);  // start + 100 s
  ASSERT_TRUE(sleeps_until(120s));
  flush(server, 1);
  EXPECT_EQ(pings(server, 1), 5);
  for (const auto& f : server.frames_of(1))
    if (f.op == Op::ping) { EXPECT_EQ(f.payload, ""); }
}

TEST_F(RelayKeepalive, NoPingOnAConnectionThatEndsSooner) {
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  ASSERT_TRUE(sleeps_until(20s));
  clock_->advance(15s);
  server.close(1000, "bye");
  // The ended connection's keep-alive is gone; the next connection's starts at 15 s.
  ASSERT_TRUE(eventually([&] { return server.upgraded() == 2 && relay_live(); }, 30s));
  ASSERT_TRUE(sleeps_until(35s));
  clock_->advance(10s);  // start + 25 s: past the first connection's first tick
  ASSERT_TRUE(sleeps_until(35s));
  flush(server, 2);
  EXPECT_EQ(pings(server, 1), 0);
  EXPECT_EQ(pings(server, 2), 0);
  clock_->advance(10s);  // start + 35 s: the second connection's first tick
  ASSERT_TRUE(sleeps_until(55s));
  flush(server, 2);
  EXPECT_EQ(pings(server, 2), 1);
  EXPECT_EQ(pings(server, 1), 0);
}

}  // namespace
}  // namespace zc::test
