/*
 * Keeps the recorded arguments in one function-local static guarded by a mutex, so recording and
 * `launched_quiet` may run on different threads. Before anything is recorded, the list is empty.
 */
#include "main/launch_args.h"

#include <algorithm>
#include <mutex>

namespace zc {

namespace {

struct LaunchArgs {
  std::mutex m;
  std::vector<std::string> args;
};

LaunchArgs& launch_args() {
  static LaunchArgs record;
  return record;
}

}  // namespace

void set_launch_args(std::vector<std::string> args) {
  auto& r = launch_args();
  std::lock_guard lock(r.m);
  r.args = std::move(args);
}

void set_launch_args(int argc, const char* const* argv) {
  std::vector<std::string> args;
  // Stops at the first null entry, and records nothing when `argv` is null.
  for (int i = 0; i < argc && argv && argv[i]; ++i) args.emplace_back(argv[i]);
  set_launch_args(std::move(args));
}

bool launched_quiet() {
  auto& r = launch_args();
  std::lock_guard lock(r.m);
  return std::find(r.args.begin(), r.args.end(), "--quiet") != r.args.end();
}

}  // namespace zc
