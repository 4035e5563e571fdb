#pragma once
// The live connection's keep-alive: an empty Ping on a fixed schedule.
#include "relay/state.h"
#include "runtime/runtime.h"

namespace zc::relay {

// Sends an empty Ping through `sink` every keep-alive period after the start (start + 20 s,
// start + 40 s, ...), on the keep-alive clock (state.h). Ticks that fell due while a Ping
// waited in the write queue are delivered at once, one Ping each, until the schedule is
// caught up. Ends silently when a send fails, or when `stop` fires (at a tick wait, or with
// its Ping still queued, which then leaves the queue unsent).
rt::Task<void> keepalive_task(SinkRef sink, rt::StopToken stop);

}  // namespace zc::relay
