#include "relay/keepalive.h"

#include "relay/wss.h"

#include <atomic>

namespace zc::relay {

namespace {
std::atomic<int> keepalive_count{0};
struct Counted {
  Counted() { ++keepalive_count; }
  ~Counted() { --keepalive_count; }
};
}  // namespace

int live_keepalive_tasks() { return keepalive_count.load(); }

rt::Task<void> keepalive_task(SinkRef sink, rt::StopToken stop) {
  Counted counted;
  const auto period = relay_timings().keepalive;
  // The schedule's first tick is due at the start and sends nothing.
  auto next = rt::Clock::now();
  for (;;) {
    next += period;
    // A tick already past (the previous send waited long) is delivered at once.
    if (!co_await rt::sleep_until(next, stop)) co_return;
    auto guard = co_await sink->lock.lock(stop);
    if (!guard.owns()) co_return;
    auto sent = co_await sink->conn->send_ping("");
    guard.release();
    if (!sent || (stop && stop->stop_requested())) co_return;
  }
}

}  // namespace zc::relay
