#pragma once
// The live connection's keep-alive: an empty Ping on a fixed schedule.
#include "relay/state.h"
#include "runtime/runtime.h"

namespace zc::relay {

// Sends an empty Ping through `sink` every keep-alive period after the start (start + 20 s,
// start + 40 s, ...). Ticks that fell due while a send waited for the lock go out at once,
// one after another, until the schedule is caught up. Ends silently when a send fails, or
// when `stop` fires (at a tick wait, at the lock wait without ever holding the lock).
rt::Task<void> keepalive_task(SinkRef sink, rt::StopToken stop);

}  // namespace zc::relay
