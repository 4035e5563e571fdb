/*
 * Reads the kernel's IPv4 and IPv6 TCP tables into a map keyed like a socket descriptor's link
 * text, so tests can look up a descriptor's ports and state.
 */
#include "support/tcp_sockets.h"

#include <fstream>
#include <sstream>

namespace zc::test {

std::map<std::string, TcpSocket> tcp_sockets() {
  std::map<std::string, TcpSocket> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the heading
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeouts, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeouts >> inode;
      auto port = [](const std::string& address) {
        // An address field reads "ADDR:PORT" in hex, so "...:1F90" gives port 8080.
        return static_cast<unsigned>(std::stoul(address.substr(address.find(':') + 1), nullptr, 16));
      };
      out["socket:[" + inode + "]"] = TcpSocket{port(local), port(remote), state};
    }
  }
  return out;
}

}  // namespace zc::test
