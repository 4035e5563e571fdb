#pragma once
// A fake monotonic clock for client discovery: for the scope, discovery reads this clock and
// starts from a fresh state; at the end the steady clock and a fresh state come back. Time
// moves only when the test moves it, so the cache and scan-interval rules are checked to
// the nanosecond without sleeping.
#include <chrono>

#include "lcu/discovery.h"

namespace zc::test {

class DiscoveryClock {
 public:
  DiscoveryClock();
  ~DiscoveryClock();
  DiscoveryClock(const DiscoveryClock&) = delete;
  DiscoveryClock& operator=(const DiscoveryClock&) = delete;

  // The fake time (any thread; usable as a discovery clock function of its own).
  static lcu::MonotonicClock::time_point now();
  static void advance(std::chrono::nanoseconds d);
  // Makes the fake clock discovery's clock again after a test installed another one.
  static void install();
};

}  // namespace zc::test
