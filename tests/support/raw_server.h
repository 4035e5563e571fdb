#pragma once
// A raw TCP peer on 127.0.0.1 for tests of what a well-behaved HTTP server never does: a
// status line followed by a body that stalls or never ends. Each connection runs the
// handler on a thread of its own with the request's head (up to the empty line) already
// read; the handler writes whatever bytes it likes. Stopping the server (its destructor)
// wakes handlers waiting in `stall` and closes every connection.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zc::test {

class RawServer {
 public:
  using Handler = std::function<void(RawServer& server, int fd, const std::string& head)>;
  explicit RawServer(Handler handler, std::uint16_t port = 0);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::size_t connections() const;

  // For handlers: blocks until the server stops.
  void stall();
  // For handlers: writes all of `bytes`; false once the peer is gone or the server stops.
  bool write(int fd, std::string_view bytes);
  bool stopping() const;

 private:
  void accept_loop();
  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::size_t connections_ = 0;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// The request target of a request head ("GET /a?b HTTP/1.1" gives "/a?b").
std::string target_of(const std::string& head);

}  // namespace zc::test
