#pragma once
// The GUI tests' child processes: programs started in a process group of their own that
// dies with the test (a test that ctest kills at its time-out leaves nothing behind), a
// child whose output is read line by line, and a session bus of the test's own.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zc::test {

// The environment of this process with `extra` replacing or adding entries.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra);

// One descriptor of the child: `target` becomes a copy of `fd` (-1: /dev/null).
struct Redirect {
  int target;
  int fd;
};

// Starts `argv` (argv[0] looked up in PATH unless it holds a '/') with `extra_env` on top of
// this process's environment, standard input from /dev/null and `redirects` applied, in a
// process group of its own that is killed when the test process ends. The pid, or -1.
pid_t spawn_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                  const std::vector<Redirect>& redirects);

// A started helper's process group, killed and reaped at the end of the scope.
struct Spawned {
  pid_t pid = -1;
  Spawned() = default;
  explicit Spawned(pid_t p) : pid(p) {}
  Spawned(const Spawned&) = delete;
  Spawned& operator=(const Spawned&) = delete;
  ~Spawned();
  void kill_now();
};

// A child process with its standard output on a pipe (its standard error stays the
// test's); extra environment variables on top of the test's own. Its process group is
// killed and reaped at the end of the scope.
class OutputChild {
 public:
  OutputChild(const std::string& program, std::vector<std::string> args,
              std::map<std::string, std::string> env = {});
  ~OutputChild();
  OutputChild(const OutputChild&) = delete;
  OutputChild& operator=(const OutputChild&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // The next whole line of output (without the newline), or none when `timeout` passes or
  // the output ends first.
  std::optional<std::string> next_line(std::chrono::milliseconds timeout);
  // Reads lines until one equals `line`; false at the time-out or the end of the output.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds timeout);
  // The exit status once the process ends within `timeout` (-1 for a signal), or none.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffer_;
  bool reaped_ = false;
};

// A session bus of the test's own: "dbus-daemon --session" until the end of the scope.
class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;
  const std::string& address() const { return address_; }  // empty when it did not start
  const std::string& error() const { return error_; }

 private:
  Spawned daemon_;
  std::string address_;
  std::string error_;
};

// The test programs next to the build's other programs.
std::filesystem::path binary_dir();

}  // namespace zc::test
