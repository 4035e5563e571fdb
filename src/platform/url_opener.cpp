#include "platform/url_opener.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace zc::platform {

namespace {

constexpr const char* DEFAULT_OPENER = "xdg-open";
// How long the opener's thread waits for it to exit before counting it as started.
constexpr std::chrono::milliseconds OPENER_WAIT{3000};

std::mutex& program_mutex() {
  static std::mutex m;
  return m;
}
std::string& program_override() {
  static std::string p;
  return p;
}

std::string opener_program() {
  std::lock_guard lock(program_mutex());
  return program_override().empty() ? std::string(DEFAULT_OPENER) : program_override();
}

// The child's wait status once it has ended, -errno when waiting failed, or none when it is
// still running after `limit`.
std::optional<int> wait_for_exit(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      return st;
    }
    if (r < 0 && errno != EINTR) {
      int e = errno;
      if (pidfd >= 0) ::close(pidfd);
      return -e;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) ::close(pidfd);
      return std::nullopt;
    }
    if (pidfd >= 0) {
      // Readable once the child has ended.
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
  }
}

// Starts `program` with `text` as its one argument: its pid, or the failure text.
Result<pid_t> spawn_opener(const std::string& program, const std::string& text) {
  // argv: the program and the text as one element, passed verbatim: no shell sees it.
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(text.c_str()), nullptr};
  const auto failed = [&](int e) { return Error{"could not start " + program + ": " + std::strerror(e)}; };

  // The child starts with default signal handling and an empty signal mask, whatever the
  // program's own threads have set up.
  posix_spawnattr_t attr;
  if (int e = posix_spawnattr_init(&attr); e != 0) return failed(e);
  sigset_t defaults, empty;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // It gets the standard streams and nothing else. Sockets and pipes of the program (the
  // relay's connection, the HTTP client's connections, a sign-in listener) mostly lack
  // close-on-exec; a browser that the opener starts would hold them for as long as it runs,
  // the relay connection open after the program ended among them.
  posix_spawn_file_actions_t actions;
  if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
    posix_spawnattr_destroy(&attr);
    return failed(e);
  }
  if (int e = posix_spawn_file_actions_addclosefrom_np(&actions, 3); e != 0) {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return failed(e);
  }

  pid_t pid = 0;
  int e = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (e != 0) return failed(e);
  return pid;
}

// What an ended opener's wait status (or -errno when waiting failed) reports.
Status outcome_of(const std::string& program, int status) {
  if (status < 0) return Error{program + ": " + std::strerror(-status)};
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return ok_status();
    return Error{program + " failed with exit status " + std::to_string(code)};
  }
  if (WIFSIGNALED(status)) return Error{program + " was ended by signal " + std::to_string(WTERMSIG(status))};
  return Error{program + " failed"};
}

// Hands `outcome` to `report` and lets go of the report (and whatever it holds) at once:
// the thread may go on waiting for the opener for as long as the browser runs.
void deliver(OpenerReport& report, Status outcome) {
  OpenerReport once;
  once.swap(report);
  try {
    once(std::move(outcome));
  } catch (...) {
    // Nothing on this thread can take the failure; the opener is collected all the same.
  }
}

// The opener's thread: start it, report its outcome, and collect it when it ends.
void run_opener(const std::string& text, OpenerReport report) {
  const std::string program = opener_program();
  auto pid = spawn_opener(program, text);
  if (!pid) return deliver(report, std::move(pid).take_error());
  auto status = wait_for_exit(*pid, OPENER_WAIT);
  if (status) return deliver(report, outcome_of(program, *status));
  deliver(report, ok_status());
  int st = 0;
  while (::waitpid(*pid, &st, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

void set_url_opener_program_for_tests(std::string program) {
  std::lock_guard lock(program_mutex());
  program_override() = std::move(program);
}

void open_url_async(std::string text, OpenerReport report) {
  auto held = std::make_shared<OpenerReport>(std::move(report));
  try {
    std::thread([text = std::move(text), held] { run_opener(text, std::move(*held)); }).detach();
  } catch (const std::system_error& e) {
    deliver(*held, Error{"could not start " + opener_program() + ": " + e.what()});
  }
}

Status open_url(const std::string& text) {
  auto done = std::make_shared<std::promise<Status>>();
  auto outcome = done->get_future();
  open_url_async(text, [done](Status s) { done->set_value(std::move(s)); });
  return outcome.get();
}

}  // namespace zc::platform
