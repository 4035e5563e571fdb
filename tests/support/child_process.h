#pragma once
// Child processes for tests that look at the system's process list.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace zc::test {

// A running child: `exe` started with `argv` (argv[0] included) and a pipe as its standard
// input, which the child holds open. Killed and reaped at the end of the scope.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& exe, std::vector<std::string> argv);
  ~ChildProcess();
  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Kills and reaps the child: its /proc entry is gone when this returns.
  void stop();

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
};

// The sleeper helper (tests/tools/test_sleeper.cpp): lives until killed or its input ends.
std::filesystem::path sleeper_path();

// A symbolic link named `name` in `dir` to the sleeper. The kernel names a process after
// the file it was started from, so a child started through the link runs under `name`.
std::filesystem::path sleeper_named(const std::filesystem::path& dir, const std::string& name);

}  // namespace zc::test
