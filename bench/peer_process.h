#pragma once
// Runs the test peers of a benchmark in a child process, forked before the benchmark
// starts any thread, so that the benchmark process's CPU time and peak memory are the
// program's own, not the peers'.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace zc::bench {

class PeerProcess {
 public:
  // `serve` builds the peers in the child, writes one line of set-up text for the parent
  // (through `report`) and returns; the child then lives until the parent ends it.
  explicit PeerProcess(std::function<void(const std::function<void(const std::string&)>& report)> serve) {
    int to_parent[2], from_parent[2];
    if (::pipe(to_parent) != 0 || ::pipe(from_parent) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(to_parent[0]);
      ::close(from_parent[1]);
      serve([&](const std::string& line) {
        std::string l = line + "\n";
        if (::write(to_parent[1], l.data(), l.size()) < 0) std::_Exit(1);
      });
      char c;
      while (::read(from_parent[0], &c, 1) > 0) {}  // the parent closed its end: done
      std::_Exit(0);
    }
    ::close(to_parent[1]);
    ::close(from_parent[0]);
    done_ = from_parent[1];
    char c;
    while (::read(to_parent[0], &c, 1) == 1 && c != '\n') line_ += c;
    ::close(to_parent[0]);
  }
  ~PeerProcess() {
    ::close(done_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  const std::string& line() const { return line_; }

 private:
  pid_t pid_ = -1;
  int done_ = -1;
  std::string line_;
};

}  // namespace zc::bench
