// `bench_lcu`: times ten client discoveries in a row and reports the program's own memory.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "lcu/discovery.h"
#include "main/shell_commands.h"
#include "platform/process_table.h"

namespace zc::shell_commands {

namespace {

constexpr int BENCH_SCANS = 10;
constexpr const char* BENCH_NOTE = "First scan is cold (new System), subsequent use cache.";

// Fixed-point with `decimals` digits after the point, rounded to the nearest value.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace

Result<Json> bench_lcu() {
  std::vector<double> times;
  times.reserve(BENCH_SCANS);
  for (int i = 0; i < BENCH_SCANS; ++i) {
    auto start = std::chrono::steady_clock::now();
    (void)lcu::lcu_credentials();
    auto end = std::chrono::steady_clock::now();
    auto elapsed = end > start ? end - start : std::chrono::steady_clock::duration::zero();
    times.push_back(std::chrono::duration<double, std::milli>(elapsed).count());
  }
  double sum = 0, min = std::numeric_limits<double>::max(), max = 0;
  for (double t : times) {
    sum += t;
    min = std::min(min, t);
    max = std::max(max, t);
  }

  // A table of its own, not discovery's: filled once, with memory.
  platform::ProcessTable table;
  table.refresh(platform::ProcessTable::Read::memory);
  double memory_mb = 0;
  if (auto it = table.processes().find(::getpid()); it != table.processes().end())
    memory_mb = static_cast<double>(it->second.memory_bytes) / 1024.0 / 1024.0;

  Json times_ms = Json::array();
  for (double t : times) times_ms.push_back(fixed(t, 2));
  return Json{{"avg_ms", fixed(sum / BENCH_SCANS, 2)},
              {"max_ms", fixed(max, 2)},
              {"min_ms", fixed(min, 2)},
              {"note", BENCH_NOTE},
              {"process_memory_mb", fixed(memory_mb, 1)},
              {"scans", BENCH_SCANS},
              {"times_ms", std::move(times_ms)}};
}

}  // namespace zc::shell_commands
