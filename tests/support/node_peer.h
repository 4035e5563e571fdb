#pragma once
// A Node.js script run as a child process (a third-party peer built on npm packages in
// tests/node_modules): JSON lines on its stdout are collected, commands go to its stdin.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "json/json.h"

namespace zc::test {

class NodePeer {
 public:
  // Runs `node SCRIPT ARGS...`; the script is looked up in tests/support.
  NodePeer(const std::string& script, const std::vector<std::string>& args);
  ~NodePeer();  // closes stdin, then kills the process if it is still there
  NodePeer(const NodePeer&) = delete;
  NodePeer& operator=(const NodePeer&) = delete;

  // Every JSON line printed so far.
  std::vector<Json> lines() const;
  // Waits until a line with "event" == `event` (and, given, at least `count` of them).
  bool wait_event(const std::string& event, std::size_t count = 1,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void send(const Json& command);
  static bool available();  // node and tests/node_modules/ws are there

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zc::test
