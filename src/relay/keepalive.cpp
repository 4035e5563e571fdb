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
  auto clock = keepalive_clock();
  // The schedule's first tick is due at the start and sends nothing.
  auto next = clock->now() + period;
  for (;;) {
    if (!co_await clock->sleep_until(next, stop)) co_return;
    // Queued behind the other writers' frames; a stop meanwhile takes it out unsent.
    auto sent = co_await sink->conn->send_ping("", stop);
    if (!sent || (stop && stop->stop_requested())) co_return;
    // A fixed schedule (start + 20 s, start + 40 s, ...): a tick that fell due while the
    // Ping waited in the write queue is due at once, so a late Ping is followed by one
    // more per missed tick until the schedule is caught up.
    next += period;
  }
}

}  // namespace zc::relay
