// The program's own descriptors are close-on-exec, so that no child it starts later (the web
// view's next web process, the URL opener, the restart after an update) holds one of them:
// checked over /proc/self/fd while the relay connection is live and a request to the web
// service is in flight. The test's own peers run in this process too; their sockets are told
// apart by their local port, the port they listen on. The standard streams and whatever else
// the test process was started with are not the program's.
#include "relay_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>

#include "main/dispatch.h"
#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/tcp_sockets.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;

struct Descriptor {
  int fd = -1;
  std::string target;  // what /proc/self/fd/N links to
  bool close_on_exec = false;
};

std::vector<Descriptor> own_descriptors() {
  std::vector<Descriptor> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    int fd = std::atoi(entry.path().filename().c_str());
    auto target = fs::read_symlink(entry.path(), ec);
    int flags = ::fcntl(fd, F_GETFD);
    if (ec || flags < 0) continue;  // the directory's own descriptor, closed by now
    out.push_back(Descriptor{fd, target.string(), (flags & FD_CLOEXEC) != 0});
  }
  return out;
}

TEST_F(RelayTest, EverySocketAndPipeOfTheProgramIsCloseOnExec) {
  // What the test process was started with is not the program's.
  std::set<std::string> inherited;
  for (const Descriptor& d : own_descriptors()) inherited.insert(std::to_string(d.fd) + " " + d.target);
  std::future<Answer> answer;
  {
    RelayServer relay;
    FakeService service;
    ASSERT_TRUE(call_command("relay_connect", Json{{"sessionCode", "c0de"}}).ok);
    ASSERT_TRUE(eventually(relay_live));
    answer = hold_a_service_request(service);

    const std::set<unsigned> peer_ports = {relay.port(), port_of_host(config::API_HOST)};
    const auto tcp = tcp_sockets();
    int program_tcp = 0;
    std::string leaking;
    for (const Descriptor& d : own_descriptors()) {
      if (d.fd <= 2 || inherited.count(std::to_string(d.fd) + " " + d.target)) continue;
      const bool socket = d.target.starts_with("socket:"), pipe = d.target.starts_with("pipe:");
      if (!socket && !pipe) continue;
      if (auto it = tcp.find(d.target); it != tcp.end()) {
        if (peer_ports.count(it->second.local_port)) continue;  // a peer's listener or its end of a connection
        ++program_tcp;
      }
      if (!d.close_on_exec) leaking += "\n  " + std::to_string(d.fd) + " -> " + d.target;
    }
    EXPECT_GE(program_tcp, 2) << "the relay connection and the service's request were open";
    EXPECT_TRUE(leaking.empty()) << "descriptors without close-on-exec:" << leaking;
    EXPECT_TRUE(relay_live());
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the service's request was still in flight";
  }
  // The service has gone, and with it the held request.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zc::test
