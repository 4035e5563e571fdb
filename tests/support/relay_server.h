#pragma once
// A WSS relay for tests (Boost.Beast over asio::ssl) on 127.0.0.1 at the built-in relay
// port, with one io thread. It records every handshake and every frame it receives
// (opcode and payload), and can be scripted: close with a code and reason or without
// status, drop the TCP connection, send Pings, stall the handshake, answer the upgrade
// with another status, present an untrusted certificate; and play the faulty relays: one
// that answers the upgrade late, one deaf to Close frames, one that stops reading.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zc::test {

struct RelayFrame {
  enum class Op { text, binary, ping, pong, close };
  int connection = 0;  // 1 for the first connection accepted, 2 for the next, ...
  Op op = Op::text;
  std::string payload;                 // text, binary, ping, pong: the payload
  std::optional<std::uint16_t> code;   // close: the status code, none without one
  std::string reason;                  // close: the reason
  std::chrono::steady_clock::time_point at;  // when it arrived
};

struct RelayHandshake {
  int connection = 0;
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
};

class RelayServer {
 public:
  struct Options {
    bool untrusted = false;     // present the self-signed certificate
    bool stall = false;         // accept TCP, then never answer (TLS never completes)
    int upgrade_status = 101;   // another status answers the upgrade with that status
    // Reads the upgrade request, then waits this long before answering it.
    std::chrono::milliseconds upgrade_delay{0};
    // Reads the upgrade request, then waits for `release_upgrades` before answering it.
    bool hold_upgrade = false;
    // After the upgrade, reads and records frames but answers nothing: no Pong, and no
    // Close in answer to one (the TCP connection stays open until the client drops it).
    bool deaf_to_close = false;
    // Stops reading after this many frames (0: right after the upgrade) and keeps the
    // connection open, with a small receive buffer, so that the client's writes stall.
    int stop_reading_after = -1;
  };
  explicit RelayServer(Options options);
  RelayServer() : RelayServer(Options{}) {}
  ~RelayServer();
  RelayServer(const RelayServer&) = delete;
  RelayServer& operator=(const RelayServer&) = delete;

  std::uint16_t port() const;
  // For the connections accepted from now on.
  void set_options(Options options);
  // Answers the upgrades held so far (`Options::hold_upgrade`).
  void release_upgrades();

  std::vector<RelayFrame> frames() const;
  std::vector<RelayFrame> frames_of(int connection) const;
  std::vector<RelayHandshake> handshakes() const;
  int accepted() const;        // TCP connections accepted
  int upgraded() const;        // WebSocket connections established
  int open() const;            // connections whose socket is still open
  int max_open() const;        // the most that were open at once
  int newest() const;          // the newest upgraded connection, 0 before the first

  // Polls `pred` until it holds or `timeout` passes; answers whether it held.
  static bool wait_until(const std::function<bool()>& pred,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool wait_frames(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Actions on a live connection (0: the newest); each returns once it is done (for a
  // close: once the client answered, or after a few seconds).
  void ping(std::string payload, int connection = 0);
  void send_text(std::string text, int connection = 0);
  void close(std::uint16_t code, std::string reason, int connection = 0);
  void close_no_status(int connection = 0);
  void drop(int connection = 0);

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

const char* op_name(RelayFrame::Op op);

}  // namespace zc::test
