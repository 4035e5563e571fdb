/*
 * Starts a program as a child process whose standard input is a pipe, and kills and reaps it when
 * the object goes away. The constructor returns only after /proc shows the child's command line
 * equal to the given argv, so tests that read the process list see the new name. stop() is shared
 * by the destructor and by the failed-start path, and it resets pid_ and stdin_fd_ to -1 so a
 * second call does nothing. Moving an object leaves the source empty. The sleeper paths come from
 * an environment variable, or from the build-time default when it is unset or empty.
 */
#include "support/child_process.h"
#include "support/temp_env.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

// Passed to posix_spawn so the child gets the test's current environment, including any variables
// set for the scope.
extern char** environ;

namespace zc::test {

ChildProcess::ChildProcess(const std::filesystem::path& exe, std::vector<std::string> argv) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of the child. The dup2 action gives the child the read end again
  // as fd 0, which does not carry the flag, so the write end stays only in the parent.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  std::vector<char*> args;
  // The pointers point into argv's own strings, which this by-value parameter keeps alive until
  // posix_spawn returns.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int rc = ::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    // posix_spawn reports failure as a returned error number, not through errno, so rc goes to
    // strerror.
    throw std::runtime_error("posix_spawn " + exe.string() + ": " + std::strerror(rc));
  }
  stdin_fd_ = fds[1];
  // posix_spawn returns while the kernel is still finishing the exec: wait until the child
  // shows its own command line (its name is set by then).
  std::string expected;
  // /proc/PID/cmdline holds each argument followed by a NUL, so {"a", "b"} is expected as
  // "a\0b\0".
  for (auto& a : argv) expected.append(a).push_back('\0');
  auto cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (read_text(cmdline).value_or("") != expected) {
    if (std::chrono::steady_clock::now() > deadline) {
      // The destructor does not run for a constructor that throws, so the child is killed and
      // reaped here.
      stop();
      throw std::runtime_error("child did not start: " + exe.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The source is left with -1 in both fields, so its destructor's stop() touches neither the
// process nor the pipe.
ChildProcess::ChildProcess(ChildProcess&& o) noexcept : pid_(o.pid_), stdin_fd_(o.stdin_fd_) {
  o.pid_ = -1;
  o.stdin_fd_ = -1;
}

ChildProcess::~ChildProcess() { stop(); }

void ChildProcess::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    // waitpid is retried only after EINTR. Reaping removes the zombie, which is why the /proc
    // entry is gone afterwards.
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (stdin_fd_ >= 0) {
    ::close(stdin_fd_);
    stdin_fd_ = -1;
  }
}

std::filesystem::path sleeper_path() {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  return std::filesystem::path(dir && *dir ? dir : ZOBRIN_BINARY_DIR) / "zobrin-test-sleeper";
}

std::filesystem::path sleeper_named(const std::filesystem::path& dir, const std::string& name) {
  auto link = dir / name;
  // create_symlink throws if `name` already exists in `dir`.
  std::filesystem::create_symlink(sleeper_path(), link);
  return link;
}

}  // namespace zc::test
