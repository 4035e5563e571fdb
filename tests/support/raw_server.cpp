/*
 * A raw TCP server on loopback for misbehaving-HTTP tests. An acceptor thread takes connections
 * and starts one thread for each, which reads up to the blank line that ends the request head and
 * hands it to the handler. Every open descriptor is listed under a mutex, so the destructor can
 * shut them down, wake handlers blocked in stall, stop the acceptor and then join every thread.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace zc::test {

RawServer::RawServer(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a fixed port be bound again soon after an earlier test closed it.
  int one = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 64) != 0)
    throw std::runtime_error("raw server: cannot listen");
  // With port 0 the kernel picks one; getsockname reads which.
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  cv_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  for (auto& t : threads_) t.join();
}

std::size_t RawServer::connections() const {
  std::lock_guard lock(m_);
  return connections_;
}

bool RawServer::stopping() const {
  std::lock_guard lock(m_);
  return stopping_;
}

void RawServer::stall() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [&] { return stopping_; });
}

bool RawServer::write(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (stopping()) return false;
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE; partial sends
    // loop until everything is written.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;  // the listener was shut down
    }
    // The lock spans the stopping_ check and both pushes, so the destructor either shuts this
    // socket down or this check closes it.
    std::lock_guard lock(m_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_.push_back(fd);
    threads_.emplace_back([this, fd] {
      std::string head;
      char buf[4096];
      // Any bytes read past the blank line stay at the end of head.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      if (head.find("\r\n\r\n") != std::string::npos) handler_(*this, fd, head);
      std::lock_guard lock(m_);
      // The descriptor leaves open_ before it is closed, so the destructor never shuts down a
      // number the system has already reused.
      open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
      ::close(fd);
    });
  }
}

// With no space at all the result is ""; with only one space it is the rest of the head.
std::string target_of(const std::string& head) {
  auto a = head.find(' ');
  if (a == std::string::npos) return "";
  auto b = head.find(' ', a + 1);
  return head.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

}  // namespace zc::test
