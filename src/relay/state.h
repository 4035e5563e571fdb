#pragma once
// What the relay's commands, its connection task and its keep-alive share: five
// process-wide members, each made on first use and kept until the process ends.
//
// Lock order (every path that holds two locks takes them in this order):
//   connection -> last_error      (send_json without a connection)
//   config     -> running         (the connection task's two stop paths)
//   new unpublished sink -> last_error  (a failed "auth" send)
// Every other path holds one lock at a time.
#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "json/json.h"
#include "runtime/runtime.h"

namespace zc::relay {

class WsConnection;  // the WebSocket-over-TLS connection (wss.h)

// The credentials and code of the next connection attempt.
struct RelayConfig {
  std::string token;                        // empty: no credentials, the task stops
  std::optional<std::int64_t> user_id;      // signed in: the session's user id
  std::optional<std::string> device_token;  // signed out: the device token
  std::string session_code;                 // empty: viewers need no code
};

// The send half of the live connection behind its own lock. Every frame that goes out is
// written by a task holding `lock`, one message per holding, so frames never interleave and
// reach the wire in the order their writers obtained the lock.
struct RelaySink {
  explicit RelaySink(std::shared_ptr<WsConnection> c) : conn(std::move(c)) {}
  rt::AsyncMutex lock;
  std::shared_ptr<WsConnection> conn;
};
using SinkRef = std::shared_ptr<RelaySink>;

// The members, each made by its own first use.
rt::AsyncLocked<RelayConfig>& state_config();
rt::AsyncLocked<std::optional<SinkRef>>& state_connection();
rt::AsyncLocked<bool>& state_running();
rt::Notify& state_wake();
rt::AsyncLocked<std::optional<std::string>>& state_last_error();

// Stores `text` as the last error (the empty text stays the empty text).
rt::Task<void> set_last_error(std::string text);

// The first message of every connection, and of every session-code change.
Json auth_message(const RelayConfig& c);

// Time limits and pauses of the relay. The shipped values are these defaults; tests shorten
// them through `set_relay_timings_for_tests`.
struct RelayTimings {
  std::chrono::milliseconds dns{5000};
  std::chrono::milliseconds tcp{5000};
  std::chrono::milliseconds handshake{8000};
  std::chrono::milliseconds retry{3000};
  std::chrono::milliseconds keepalive{20000};
  // How long `relay_disconnect` waits for the relay to answer its Close frame before it
  // drops the TCP connection.
  std::chrono::milliseconds close{5000};
};
RelayTimings relay_timings();

// rt::with_timeout for values that are not default-constructible (Result<T>): answers none
// when `d` passes first, after `on_timeout` ran.
template <class T>
rt::Task<std::optional<T>> limited(rt::Duration d, rt::Task<T> op, std::function<void()> on_timeout = {}) {
  auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
  auto r = co_await rt::with_timeout<std::optional<T>>(d, wrapped(std::move(op)), std::move(on_timeout));
  if (!r) co_return std::nullopt;
  co_return std::move(*r);
}
void set_relay_timings_for_tests(const RelayTimings& t);

// How many keep-alive tasks and WebSocket connections exist right now (for leak checks).
int live_keepalive_tasks();
int live_connections();

}  // namespace zc::relay
