/*
 * Runs a Node.js script as a child with one pipe to its stdin and one from its stdout. A reader
 * thread reads stdout, cuts it at newlines, parses each line as JSON and keeps the parsed ones in
 * a list under a mutex; lines() copies that list and wait_event polls it. send writes one compact
 * JSON line to stdin. The destructor closes stdin, waits up to three seconds for the child to
 * exit, then kills it, and joins the reader only after that.
 */
#include "support/node_peer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zc::test {

// The reader thread holds a raw pointer to this; the destructor joins it before the Impl can be
// freed.
struct NodePeer::Impl {
  pid_t pid = -1;
  int in_fd = -1;
  int out_fd = -1;
  std::thread reader;
  mutable std::mutex m;
  std::vector<Json> lines;
};

bool NodePeer::available() {
  namespace fs = std::filesystem;
  return fs::exists(fs::path(ZOBRIN_SOURCE_DIR) / "tests/node_modules/ws/package.json") &&
         std::system("node --version >/dev/null 2>&1") == 0;
}

NodePeer::NodePeer(const std::string& script, const std::vector<std::string>& args)
    : impl_(std::make_shared<Impl>()) {
  namespace fs = std::filesystem;
  // Paths, not text joined with +: GCC 12 warns falsely (-Warray-bounds) on that joining
  // once the heavy headers are precompiled.
  const fs::path source(ZOBRIN_SOURCE_DIR);
  std::string path = (source / "tests/support" / script).string();
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child; dup2 onto 0 and 1 drops that flag, so
  // only stdin and stdout survive exec.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_s{"node", path};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv is built before fork, so the child only calls dup2, setenv and execvp.
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string node_path = (source / "tests/node_modules").string();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    setenv("NODE_PATH", node_path.c_str(), 1);
    execvp("node", argv.data());
    // If exec fails the child leaves with status 127 at once, without running the parent's exit
    // handlers.
    _exit(127);
  }
  // The parent must close the child's ends: while it holds the stdout write end, read never
  // returns 0 and the reader never ends.
  close(to_child[0]);
  close(from_child[1]);
  impl_->pid = pid;
  impl_->in_fd = to_child[1];
  impl_->out_fd = from_child[0];
  impl_->reader = std::thread([impl = impl_.get()] {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = read(impl->out_fd, chunk, sizeof chunk);
      if (n <= 0) break;
      buf.append(chunk, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        // A line that is not JSON is dropped; an unfinished last line stays in buf until its
        // newline arrives.
        auto v = parse_json(std::string_view(buf).substr(0, nl));
        buf.erase(0, nl + 1);
        if (v) {
          std::lock_guard lock(impl->m);
          impl->lines.push_back(std::move(v.value()));
        }
      }
    }
  });
}

NodePeer::~NodePeer() {
  // Closing stdin gives the script end of input, which is its cue to exit.
  close(impl_->in_fd);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (waitpid(impl_->pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(impl_->pid, SIGKILL);
      waitpid(impl_->pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // With the child gone the stdout pipe has no writer left, so the reader's read returns 0 and the
  // join finishes.
  impl_->reader.join();
  close(impl_->out_fd);
}

std::vector<Json> NodePeer::lines() const {
  std::lock_guard lock(impl_->m);
  return impl_->lines;
}

// Counts matching lines again each round, every 5 ms: a count of 2 needs two lines with that
// event.
bool NodePeer::wait_event(const std::string& event, std::size_t count, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t n = 0;
    {
      std::lock_guard lock(impl_->m);
      for (const auto& l : impl_->lines)
        if (l.value("event", "") == event) ++n;
    }
    if (n >= count) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NodePeer::send(const Json& command) {
  std::string line = write_compact(command) + "\n";
  (void)!write(impl_->in_fd, line.data(), line.size());
}

}  // namespace zc::test
