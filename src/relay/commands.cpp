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
    *config = RelayConfig{std::move(token), user_id, std::move(device_token), std::move(session_code)};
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

// Writes one JSON value on the live connection as one compact text frame.
rt::Task<Status> send_json(Json value) {
  SinkRef sink;
  {
    auto connection = co_await state_connection().lock();
    if (!*connection) {
      std::string last;
      {
        auto last_error = co_await state_last_error().lock();
        last = last_error->has_value() ? **last_error : NOT_CONNECTED_DEFAULT;
      }
      co_return Error{"Not connected (" + last + ")"};  // the connection lock goes last
    }
    sink = **connection;
  }
  auto text = write_compact(value);
  auto guard = co_await sink->lock.lock();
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
    copy = RelayConfig{config->token, config->user_id, config->device_token, std::move(session_code)};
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
    *config = RelayConfig{};
  }
  SinkRef sink;
  {
    auto connection = co_await state_connection().lock();
    if (*connection) sink = **connection;
  }
  if (sink) {
    auto guard = co_await sink->lock.lock();
    auto conn = sink->conn;
    // Beast's close completes when the relay has answered with its own Close; a relay that
    // never answers has its TCP connection dropped after the close limit, so that the read
    // loop ends and the relay goes idle.
    // (Built in a statement of its own: GCC 12 mishandles capturing lambdas that are
    // temporaries of a co_await expression.)
    const std::function<void()> abort_conn = [conn] { conn->abort(); };
    auto closing = limited(relay_timings().close, conn->close(), abort_conn);
    (void)co_await std::move(closing);
  }
  {
    auto connection = co_await state_connection().lock();
    connection->reset();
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
