#pragma once
#include <atomic>

namespace zc {
// Makes the window's close button hide the window instead of closing it; false at start.
struct CloseHides {
  std::atomic<bool> on{false};
};
}  // namespace zc
