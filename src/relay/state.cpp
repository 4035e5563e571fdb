#include "relay/state.h"

#include <mutex>

namespace zc::relay {

// Each member is a function-local static of its own: made thread-safely on first use,
// independently of the others, and never destroyed (detached tasks may still use them
// while the process exits).
rt::AsyncLocked<RelayConfig>& state_config() {
  static auto* v = new rt::AsyncLocked<RelayConfig>();
  return *v;
}
rt::AsyncLocked<std::optional<SinkRef>>& state_connection() {
  static auto* v = new rt::AsyncLocked<std::optional<SinkRef>>();
  return *v;
}
rt::AsyncLocked<bool>& state_running() {
  static auto* v = new rt::AsyncLocked<bool>(false);
  return *v;
}
rt::Notify& state_wake() {
  static auto* v = new rt::Notify();
  return *v;
}
rt::AsyncLocked<std::optional<std::string>>& state_last_error() {
  static auto* v = new rt::AsyncLocked<std::optional<std::string>>();
  return *v;
}

rt::Task<void> set_last_error(std::string text) {
  auto g = co_await state_last_error().lock();
  *g = std::move(text);
}

Json auth_message(const RelayConfig& c) {
  Json m = Json::object();
  m["deviceToken"] = c.device_token ? Json(*c.device_token) : Json(nullptr);
  m["sessionCode"] = c.session_code;
  m["token"] = c.token;
  m["type"] = "auth";
  m["userId"] = c.user_id ? Json(*c.user_id) : Json(nullptr);
  return m;
}

namespace {
std::mutex timings_mutex;
RelayTimings& timings_value() {
  static RelayTimings t;
  return t;
}
}  // namespace

RelayTimings relay_timings() {
  std::lock_guard lock(timings_mutex);
  return timings_value();
}

void set_relay_timings_for_tests(const RelayTimings& t) {
  std::lock_guard lock(timings_mutex);
  timings_value() = t;
}

}  // namespace zc::relay
