#pragma once
// The stand-in League client (tests/tools/lcu_standin.cpp) as a child process named
// LeagueClientUx with the client's switches, found through the process table by the
// program's own discovery (ZOBRIN_MOCK_LCU unset), or, with `plain`, over http as the mock
// client named by ZOBRIN_MOCK_LCU. Its log tells each connection, TLS handshake and request.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_env.h"

namespace zc::test {

struct StandInOptions {
  std::string phase = "Lobby";  // the gameflow phase; ChampSelect and InProgress serve captures
  bool plain = false;           // the client's API over http (reached through ZOBRIN_MOCK_LCU)
  bool tickets = true;          // false: the TLS servers issue no session tickets
  bool live = true;             // the live data on 127.0.0.1:2999 (a network namespace of its own)
  std::uint16_t port = 0;       // the client API's port; 0: a free one
};

// One line of the stand-in's log, split: "client handshake 3 resumed" gives server
// "client", what "handshake", connection 3, rest "resumed".
struct StandInEvent {
  std::string server, what;
  std::size_t connection = 0;
  std::string rest;
};

class LcuStandIn {
 public:
  // Starts the stand-in and waits until it listens.
  explicit LcuStandIn(StandInOptions options = {});
  std::uint16_t port() const { return port_; }
  const std::string& token() const { return token_; }
  pid_t pid() const { return process_.pid(); }
  // "PORT:TOKEN", the value of ZOBRIN_MOCK_LCU that names it.
  std::string mock_value() const { return std::to_string(port_) + ":" + token_; }

  std::vector<StandInEvent> events() const;
  // The events of one server ("client" or "live") of one kind ("open", "handshake",
  // "request", "closed").
  std::vector<StandInEvent> events(const std::string& server, const std::string& what) const;
  // Waits up to `limit` until `server` has no connection open that it opened; false if not.
  bool wait_all_closed(const std::string& server, std::chrono::milliseconds limit) const;
  void stop() { process_.stop(); }

 private:
  TempDir dir_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::filesystem::path log_;
  ChildProcess process_;
};

// The stand-in program's file.
std::filesystem::path standin_path();

}  // namespace zc::test
