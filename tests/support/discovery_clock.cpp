#include "support/discovery_clock.h"

#include <atomic>
#include <cstdint>

namespace zc::test {

namespace {
// Far from 0, so that intervals measured against "no instant yet" never look small.
std::atomic<std::int64_t> g_now_ns{1'000'000'000'000};
}  // namespace

DiscoveryClock::DiscoveryClock() {
  install();
  lcu::testing::reset_state();
}

DiscoveryClock::~DiscoveryClock() {
  lcu::testing::set_clock(nullptr);
  lcu::testing::reset_state();
}

lcu::MonotonicClock::time_point DiscoveryClock::now() {
  return lcu::MonotonicClock::time_point(std::chrono::nanoseconds(g_now_ns.load()));
}

void DiscoveryClock::advance(std::chrono::nanoseconds d) { g_now_ns += d.count(); }

void DiscoveryClock::install() { lcu::testing::set_clock(&DiscoveryClock::now); }

}  // namespace zc::test
