// What a web process started after a crash holds: it is a child of the program's UI process,
// and would inherit every descriptor of the program that lacks close-on-exec. The program
// runs with its relay connection live and a request to the web service held unanswered when
// its web process is killed; the next web process must hold no TCP socket, no open file of the
// UI process (one it inherited: the kernel tells through kcmp whether two descriptors share
// one open file), and none of the program's files.
#include <gtest/gtest.h>
#include <linux/kcmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "gui_harness.h"
#include "page_life.h"
#include "support/fake_service.h"
#include "support/relay_server.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;

// The page connects the relay itself; every document also asks the service to link an
// account, which the service holds unanswered.
constexpr const char* LINK = R"js(
connector.invoke("link_account", { puuid: "p-1", gameName: "N", tagLine: "EUW", summonerLevel: 30,
                                   gamePhase: "Lobby", requiresCode: false });
)js";

// What each descriptor of process `pid` links to, by number.
std::map<int, std::string> descriptors(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  const fs::path dir = fs::path("/proc") / std::to_string(pid) / "fd";
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    auto target = fs::read_symlink(entry.path(), ec);
    if (!ec) out[std::atoi(entry.path().filename().c_str())] = target.string();
  }
  return out;
}

// The inodes of the TCP sockets in the namespace of `pid`, as "socket:[N]".
std::set<std::string> tcp_sockets(pid_t pid) {
  std::set<std::string> out;
  for (const char* table : {"tcp", "tcp6"}) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "net" / table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field;
      for (int i = 0; i < 10 && fields >> field; ++i) {
      }
      out.insert("socket:[" + field + "]");
    }
  }
  return out;
}

// Whether descriptor `fd` of process `a` and one of the descriptors `of_b` of process `b` are
// the same open file (the one a child inherits), not just the same path.
bool shares_open_file(pid_t a, int fd, pid_t b, const std::map<int, std::string>& of_b) {
  for (const auto& [other, target] : of_b) {
    if (::syscall(SYS_kcmp, a, b, KCMP_FILE, fd, other) == 0) return true;
  }
  return false;
}

// Files that WebKit's UI process itself leaves open without close-on-exec, so that every web
// process it starts inherits them: its memory monitor's reads of the system's memory figures,
// and the random source that JavaScriptCore's allocator and WTF's random numbers keep open.
bool webkit_own_file(const std::string& path) {
  return path.starts_with("/proc/") || path.starts_with("/sys/fs/cgroup/") || path == "/dev/urandom";
}

TEST(Descriptors, AWebProcessStartedAfterACrashHoldsNoneOfTheProgram) {
  FakeService service;  // also makes the program trust the test CA
  service.on("link_account", [](const RecordedRequest&) {
    Reply r = Reply::json(Json::object());
    r.delay = std::chrono::seconds(120);
    return r;
  });
  RelayServer relay;
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {"--quiet"}, page_script(dir.path(), std::string(HEARTBEAT) + LINK));
  Json first = report_value(program.wait_report("loaded", 60s));
  ASSERT_TRUE(first.is_object()) << program.output();
  ASSERT_TRUE(RelayServer::wait_until([&] { return relay.upgraded() >= 1 && relay.open() >= 1; }, 30s))
      << program.output();
  ASSERT_TRUE(RelayServer::wait_until([&] { return !service.requests_for("link_account").empty(); }, 30s));

  auto pids = web_processes(program.pid());
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids.front(), SIGKILL), 0);
  std::string doc = first["doc"];
  bool back = false;
  for (int i = 0; i < 40 && !back; ++i) {
    Json beat = report_value(program.wait_report("alive", 30s));
    back = beat.is_object() && beat["doc"] != doc && beat.value("ok", false);
  }
  ASSERT_TRUE(back) << "the page came back\n" << program.output();
  // The new document's held request: its heartbeat may come before the service has read it.
  ASSERT_TRUE(RelayServer::wait_until([&] { return service.requests_for("link_account").size() >= 2; }, 30s));
  auto now = web_processes(program.pid());
  ASSERT_EQ(now.size(), 1u);
  ASSERT_NE(now.front(), pids.front());

  const auto tcp = tcp_sockets(program.pid());
  const auto ui = descriptors(program.pid());
  int program_tcp = 0;
  for (const auto& [fd, target] : ui) program_tcp += tcp.count(target) ? 1 : 0;
  EXPECT_GE(program_tcp, 2) << "the relay connection and the held request were open in the UI process";

  // What the test runner left open for the test reaches the program and its children too:
  // not the program's.
  const auto runner = descriptors(::getpid());
  std::string held, listed;
  for (const auto& [fd, target] : descriptors(now.front())) {
    listed += "\n  " + std::to_string(fd) + " -> " + target;
    if (fd <= 2) continue;  // the standard streams, every child's by design
    if (shares_open_file(now.front(), fd, ::getpid(), runner)) continue;
    const bool inherited = shares_open_file(now.front(), fd, program.pid(), ui);
    const bool own_file = target.starts_with(program.home().string()) || target.starts_with(dir.path().string());
    if (tcp.count(target) || own_file || (inherited && !webkit_own_file(target))) {
      held += "\n  " + std::to_string(fd) + " -> " + target + (inherited ? " (the UI process's)" : "");
    }
  }
  SCOPED_TRACE("the new web process's descriptors:" + listed);
  EXPECT_TRUE(held.empty()) << "the new web process holds:" << held;
  EXPECT_GE(relay.open(), 1) << "the relay connection stayed open\n"
                              << read_text(program.home() / "appdata" / "zobrin-connector" / "connector.log").value_or("");
  EXPECT_EQ(service.requests_for("link_account").size(), 2u) << "one held request per document";
}

}  // namespace
}  // namespace zc::test
