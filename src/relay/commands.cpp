#include "relay/commands.h"

#include "auth/device_token.h"
#include "relay/connection_loop.h"
#include "relay/state.h"
#include "relay/wss.h"
#include "store/log.h"
#include "store/session.h"

namespace zc::relay {

namespace {

constexpr const char* NO_SESSION_TEXT = "no session";
constexpr const char* SEND_FAILED_PREFIX = "Send failed: ";
constexpr const char* NOT_CONNECTED_DEFAULT = "not connected";

// Stores the credentials and makes sure that a connection task runs and is woken.
rt::Task<void> connect(std::optional<std::int64_t> user_id, std::string token, std::string session_code,
                       std::optional<std::string> device_token) {
  store::log_line("connect() called");
  {
    auto config = co_await state_config().lock();
    *config = RelayConfig{std::move(token), user_id, std::move(device_token), std::move(session_code),
                          config->generation + 1};
  }
  // `running` is held across the whole decision: a task that is stopping clears it under
  // the config lock, so either it sees the token stored above or we see it stopped.
  auto running = co_await state_running().lock();
  if (!*running) {
    *running = true;
    store::log_line("spawning connection_loop");
    rt::spawn(connection_loop());
  }
  state_wake().notify_one();
}

// "Not connected (" with the last failure, under the connection lock: a connection that
// went live meanwhile is answered instead.
rt::Task<Result<SinkRef>> live_sink_or_error() {
  auto connection = co_await state_connection().lock();
  if (*connection) co_return **connection;
  std::string last;
  {
    auto last_error = co_await state_last_error().lock();
    last = last_error->has_value() ? **last_error : NOT_CONNECTED_DEFAULT;
  }
  co_return Error{"Not connected (" + last + ")"};  // the connection lock goes last
}

// Writes one JSON value on the live connection as one compact text frame.
rt::Task<Status> send_json(Json value) {
  // The published mirror of the connection member spares every send a turn on its lock.
  SinkRef sink = published_sink();
  if (!sink) {
    auto found = co_await live_sink_or_error();
    if (!found) co_return Error{found.error()};
    sink = std::move(found.value());
  }
  std::string text = write_compact(value);
  value = nullptr;  // the tree goes now, not when the writer is woken after the write
  auto sent = co_await sink->conn->send_text(std::move(text));
  if (!sent) co_return Error{SEND_FAILED_PREFIX + sent.error()};
  co_return ok_status();
}

}  // namespace

rt::Task<Result<Json>> relay_connect(std::string session_code) {
  if (auto session = store::load_session()) {
    co_await connect(session->user_id, session->token, std::move(session_code), std::nullopt);
    co_return Json(nullptr);
  }
  auto device = co_await auth::device_token();
  if (!device) co_return Error{device.error()};
  std::string token = device.value();
  co_await connect(std::nullopt, token, std::move(session_code), token);
  co_return Json(nullptr);
}

rt::Task<Result<Json>> relay_update_code(std::string session_code) {
  RelayConfig copy;
  {
    auto config = co_await state_config().lock();
    if (config->token.empty()) co_return Error{NO_SESSION_TEXT};
    config->session_code = session_code;
    ++config->generation;
    copy = RelayConfig{config->token, config->user_id, config->device_token, std::move(session_code),
                       config->generation};
  }
  // With no connection the code simply waits for the next attempt; a failed send is not
  // reported.
  (void)co_await send_json(auth_message(copy));
  co_return Json(nullptr);
}

rt::Task<Result<Json>> relay_send(Json message) {
  auto sent = co_await send_json(std::move(message));
  if (!sent) co_return Error{sent.error()};
  co_return Json(nullptr);
}

rt::Task<Result<Json>> relay_disconnect() {
  {
    auto config = co_await state_config().lock();
    *config = RelayConfig{{}, std::nullopt, std::nullopt, {}, config->generation + 1};
  }
  SinkRef sink;
  {
    auto connection = co_await state_connection().lock();
    if (*connection) sink = **connection;
  }
  // The Close joins the connection's write queue and we go on at once: neither a writer
  // stuck on a peer that stopped reading nor a peer that never answers the Close can hold
  // the sign-out. Waiting for the answer, and dropping a connection that never gives it,
  // is the connection's own business (its close limit); the read loop then ends.
  if (sink) sink->conn->request_close();
  {
    auto connection = co_await state_connection().lock();
    set_connection(*connection, nullptr);
  }
  state_wake().notify_one();
  co_return Json(nullptr);
}

rt::Task<Result<Json>> relay_status() {
  auto connection = co_await state_connection().lock();
  co_return Json(connection->has_value());
}

rt::Task<Result<Json>> relay_last_error() {
  auto last_error = co_await state_last_error().lock();
  if (!last_error->has_value() || (*last_error)->empty()) co_return Json(nullptr);
  co_return Json(**last_error);
}

}  // namespace zc::relay
