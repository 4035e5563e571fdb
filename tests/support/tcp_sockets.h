#pragma once
// The TCP sockets of this network namespace, as the kernel lists them in /proc/net/tcp and
// /proc/net/tcp6.
#include <map>
#include <string>

namespace zc::test {

struct TcpSocket {
  unsigned local_port = 0, remote_port = 0;
  std::string state;  // the kernel's code in hex: "0A" listening, "01" established, ...
};

// Every TCP socket by the text its descriptor links to ("socket:[INODE]").
std::map<std::string, TcpSocket> tcp_sockets();

}  // namespace zc::test
