#pragma once
// What the relay's commands, its connection task and its keep-alive share: five
// process-wide members, each made on first use and kept until the process ends.
//
// Lock order (every path that holds two locks takes them in this order):
//   connection -> last_error      (send_json without a connection)
//   config     -> running         (the connection task's two stop paths)
//   config     -> connection      (going live: published only while the configuration the
//                                  attempt started with is still the current one)
// Every other path holds one lock at a time. Frames are ordered by the connection's own
// write queue (wss.h), which is no lock: nobody waits on it while holding one.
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
  // Counts every change of the four fields above (connect, update of the code,
  // disconnect). An attempt goes live only while the count is still the one it copied, so
  // no connection goes live with credentials or a code that were replaced or cleared.
  std::uint64_t generation = 0;
};

// The send half of the live connection. Every frame goes through the connection's FIFO
// write queue (WsConnection::send_text and friends): one frame on the wire at a time,
// never interleaved, in the order in which the writers handed them over; each writer is
// woken when its own frame has been written.
struct RelaySink {
  explicit RelaySink(std::shared_ptr<WsConnection> c) : conn(std::move(c)) {}
  std::shared_ptr<WsConnection> conn;
};
using SinkRef = std::shared_ptr<RelaySink>;

// The members, each made by its own first use.
rt::AsyncLocked<RelayConfig>& state_config();
rt::AsyncLocked<std::optional<SinkRef>>& state_connection();
rt::AsyncLocked<bool>& state_running();
rt::Notify& state_wake();
rt::AsyncLocked<std::optional<std::string>>& state_last_error();

// The value of `state_connection()`, mirrored for senders: written only while that lock is
// held (by `set_connection`), read without it, so that a stream of sends does not queue on
// the connection lock just to copy a pointer.
SinkRef published_sink();
// Stores `sink` (none: clears) in the connection member; the caller holds its lock.
void set_connection(std::optional<SinkRef>& member, SinkRef sink);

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
  // How long the connection waits for the relay to answer our Close frame before it drops
  // the TCP connection.
  std::chrono::milliseconds close{5000};
  // A frame not written within this limit ends the connection, like a read error.
  std::chrono::milliseconds write{10000};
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

// "5s" for whole seconds (the shipped limits), "250ms" for the shortened ones of tests.
std::string duration_text(std::chrono::milliseconds d);

// The keep-alive's clock: the run time's steady clock, or a clock of a test's own.
struct KeepaliveClock {
  virtual ~KeepaliveClock() = default;
  virtual rt::Clock::time_point now() = 0;
  // Answers false when `stop` fired first.
  virtual rt::Task<bool> sleep_until(rt::Clock::time_point t, rt::StopToken stop) = 0;
};
std::shared_ptr<KeepaliveClock> keepalive_clock();
void set_keepalive_clock_for_tests(std::shared_ptr<KeepaliveClock> clock);  // null: the real one

// How many keep-alive tasks and WebSocket connections exist right now (for leak checks).
int live_keepalive_tasks();
int live_connections();

}  // namespace zc::relay
