#pragma once
// Helpers of the tray and start-up entry tests: a session bus of the test's own, a child
// process whose output is read line by line, the X tray of `trayer`.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zc::test {

// A child process with its standard output on a pipe; extra environment variables on top
// of the test's own. Killed and reaped at the end of the scope.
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
  pid_t pid_ = -1;
  std::string address_;
  std::string error_;
};

// The test programs next to the build's other programs.
std::filesystem::path binary_dir();

}  // namespace zc::test
