/*
 * Starts helper programs for the GUI tests by fork and exec. Each child runs in a process group of
 * its own and is set to get SIGKILL when the thread that forked it ends. spawn_child builds the
 * argument and environment arrays before the fork and applies the descriptor redirects in the
 * child. OutputChild keeps the read end of a pipe that the child writes its standard output to,
 * and buffers it so that next_line and wait_for_line share unread text. wait_exit marks the child
 * reaped so that the destructor does not wait for it again. SessionBus reads the address that
 * dbus-daemon prints on descriptor 3.
 */
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zc::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The pointers point into the strings' own buffers and end with the null that execve needs, so
// `texts` must stay alive and unchanged while the result is in use.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Reads from `fd` until a newline or the end; the text before the newline, empty when
// none came within `timeout`.
std::string first_line(int fd, std::chrono::milliseconds timeout) {
  std::string text;
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && text.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // Each poll lasts at most 200 ms, so the deadline is checked again often; a time-out or poll
    // error just starts the next round.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of stream or a read error stops reading; text gathered without a newline then yields an
    // empty result.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  auto nl = text.find('\n');
  return nl == std::string::npos ? std::string() : text.substr(0, nl);
}

}  // namespace

std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    // An entry whose name is in `extra` is dropped so that the later added pair replaces it, e.g.
    // PATH=/bin with extra {PATH: /x} leaves only PATH=/x at the end; entries without '=' are
    // kept.
    if (eq != std::string::npos && extra.count(entry.substr(0, eq))) continue;
    env.push_back(entry);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

// fork and exec rather than posix_spawn, so that the child can ask to die with the test.
// Everything the child needs is made before the fork: between fork and exec it only calls
// what is safe in a child of a threaded process.
pid_t spawn_child(const std::vector<std::string>& argv_in, const std::map<std::string, std::string>& extra_env,
                  const std::vector<Redirect>& redirects) {
  if (argv_in.empty()) return -1;
  // A copy, because pointers needs non-const strings.
  std::vector<std::string> argv = argv_in;
  auto envv = environment_with(extra_env);
  auto argp = pointers(argv);
  auto envp = pointers(envv);
  const bool by_path = argv[0].find('/') != std::string::npos;
  // Recorded before the fork so the child can tell whether this process ended before the death
  // signal was set up.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid > 0) ::setpgid(pid, pid);  // as the child does: the group exists once this returns
  // A failed fork returns -1 with errno still set, which SessionBus reports.
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // If the parent died between fork and prctl, no signal will ever come; the child has been
  // reparented, so it exits at once.
  if (::getppid() != parent) ::_exit(127);
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);  // its copies (dup2) stay open
  ::dup2(null_fd, 0);
  for (const auto& r : redirects) {
    int from = r.fd >= 0 ? r.fd : null_fd;
    // dup2 onto the same number does nothing and would leave the close-on-exec flag from pipe2
    // set, so the flag is cleared instead.
    if (from == r.target) ::fcntl(from, F_SETFD, 0);
    else ::dup2(from, r.target);  // dup2 clears close-on-exec
  }
  if (by_path) ::execve(argp[0], argp.data(), envp.data());
  else ::execvpe(argp[0], argp.data(), envp.data());
  ::_exit(127);
}

Spawned::~Spawned() { kill_now(); }

// Kills the group and then the leader, reaps the leader, and sets pid to -1 so that a second call
// or the destructor does nothing.
void Spawned::kill_now() {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

OutputChild::OutputChild(const std::string& program, std::vector<std::string> args,
                         std::map<std::string, std::string> env) {
  int fds[2];
  // On failure pid_ stays -1, so started() is false.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  pid_t pid = spawn_child(argv, env, {{1, fds[1]}});
  ::close(fds[1]);
  // The parent's write end is already closed, so reads see end of stream once the child's copies
  // close; on a failed spawn the read end is closed too.
  if (pid < 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  out_fd_ = fds[0];
}

OutputChild::~OutputChild() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);  // the whole group, which outlives a reaped leader
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Serves whole lines from buffer_ before polling again, e.g. a read of "a\nb" returns "a" and
// keeps "b". At end of stream the descriptor is closed and the loop runs again, so buffered lines
// can still be returned; trailing text without a newline never is.
std::optional<std::string> OutputChild::next_line(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_fd_ < 0) return std::nullopt;
    // The wait left is recomputed each round, so the total never exceeds `timeout`; EINTR retries
    // with the smaller remainder.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      continue;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

// Lines that do not match are used up; each next_line call gets only the time that is left.
bool OutputChild::wait_for_line(const std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto got = next_line(left);
    if (!got) return false;
    if (*got == line) return true;
  }
  return false;
}

// Polls waitpid every 20 ms. Once it has reaped the child, later calls return none; a waitpid
// error just keeps polling until the deadline.
std::optional<int> OutputChild::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || reaped_) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

SessionBus::SessionBus() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // dbus-daemon's standard output goes to /dev/null; its address goes to descriptor 3, which is
  // the pipe's write end.
  daemon_.pid = spawn_child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"}, {},
                            {{1, -1}, {3, fds[1]}});
  ::close(fds[1]);
  if (daemon_.pid < 0) {
    ::close(fds[0]);
    error_ = std::string("could not start dbus-daemon: ") + std::strerror(errno);
    return;
  }
  // The first line, read within 20 s, is the address.
  address_ = first_line(fds[0], 20s);
  ::close(fds[0]);
  if (address_.empty()) error_ = "dbus-daemon reported no address";
}

// daemon_'s destructor kills and reaps the daemon's group.
SessionBus::~SessionBus() = default;

std::filesystem::path binary_dir() {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  // The environment variable overrides the built-in directory.
  return dir ? dir : ZOBRIN_BINARY_DIR;
}

}  // namespace zc::test
