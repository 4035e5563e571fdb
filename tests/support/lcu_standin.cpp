#include "support/lcu_standin.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zc::test {
namespace {

// A port nobody listens on now, for the stand-in to take.
std::uint16_t free_port() {
  // Binds a loopback socket to port 0 so the kernel picks a port, reads that port back through
  // getsockname, then closes the socket and returns the number.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // fd < 0 is tested first, so bind is never called on a failed socket.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("stand-in: no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

// A file that does not exist yet yields an empty vector, so polling may start before the child has
// created its log.
std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

ChildProcess start_standin(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  // The kernel names a process after the file it was started from, so the child runs under this
  // link's name.
  auto exe = dir / "LeagueClientUx";
  std::filesystem::create_symlink(standin_path(), exe);
  // argv[0] is the link's full path; ChildProcess waits until the child's command line equals this
  // whole vector.
  std::vector<std::string> argv{exe.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return ChildProcess(exe, argv);
}

std::vector<std::string> standin_args(const StandInOptions& o, std::uint16_t port, const std::string& token,
                                      const std::filesystem::path& log) {
  std::vector<std::string> a{"--app-port=" + std::to_string(port), "--remoting-auth-token=" + token,
                             "--standin-phase=" + o.phase, "--standin-log=" + log.string()};
  // Each option that is off in StandInOptions becomes a switch; live set to false becomes a live
  // port of 0.
  if (o.plain) a.push_back("--standin-plain");
  if (!o.tickets) a.push_back("--standin-no-tickets");
  if (!o.live) a.push_back("--standin-live-port=0");
  return a;
}

}  // namespace

std::filesystem::path standin_path() {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  return std::filesystem::path(dir && *dir ? dir : ZOBRIN_BINARY_DIR) / "zobrin-test-lcu-standin";
}

// An options.port of 0 means a free loopback port is picked.
LcuStandIn::LcuStandIn(StandInOptions options)
    : port_(options.port ? options.port : free_port()),
      token_("standin-token-Xq2"),
      log_(dir_.path() / "standin.log"),
      process_(start_standin(dir_.path(), standin_args(options, port_, token_, log_))) {
  // Polls the log every 5 ms for up to 30 s, until its first line is exactly "ready".
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    auto lines = lines_of(log_);
    if (!lines.empty() && lines.front() == "ready") break;
    if (std::chrono::steady_clock::now() > until) throw std::runtime_error("stand-in client did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::vector<StandInEvent> LcuStandIn::events() const {
  std::vector<StandInEvent> out;
  for (const auto& line : lines_of(log_)) {
    std::istringstream in(line);
    StandInEvent e;
    // Lines that do not start with two words and a number are skipped. For "A open 3 x y", server
    // is "A", what is "open", connection is 3 and rest is "x y".
    if (!(in >> e.server >> e.what >> e.connection)) continue;
    std::getline(in >> std::ws, e.rest);
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<StandInEvent> LcuStandIn::events(const std::string& server, const std::string& what) const {
  std::vector<StandInEvent> out;
  for (auto& e : events())
    if (e.server == server && e.what == what) out.push_back(std::move(e));
  return out;
}

// Each poll re-reads the whole log: "open" adds a connection and "closed" removes it. The function
// returns true when no connection of `server` is left open, including when none was ever opened.
bool LcuStandIn::wait_all_closed(const std::string& server, std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::set<std::size_t> open;
    for (const auto& e : events()) {
      if (e.server != server) continue;
      if (e.what == "open") open.insert(e.connection);
      if (e.what == "closed") open.erase(e.connection);
    }
    if (open.empty()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace zc::test
