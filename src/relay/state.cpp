/*
 * Holds the relay's process-wide state: five members made on first use, a mutex-guarded mirror of
 * the live sink, and the timings and keep-alive clock. The timings and the clock each sit behind
 * their own small mutex, so tests can swap them while tasks are running. Getters return copies (a
 * RelayTimings value, a shared_ptr), so a later swap never changes what a caller already holds.
 */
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

namespace {
std::mutex published_mutex;
SinkRef& published_value() {
  static auto* v = new SinkRef();
  return *v;
}
}  // namespace

SinkRef published_sink() {
  std::lock_guard lock(published_mutex);
  return published_value();
}

// The mirror is updated first, and both writes happen while the caller holds the connection lock.
// A null sink clears the member instead of storing an empty pointer, so the optional is set only
// when a sink exists.
void set_connection(std::optional<SinkRef>& member, SinkRef sink) {
  {
    std::lock_guard lock(published_mutex);
    published_value() = sink;
  }
  if (sink) member = std::move(sink);
  else member.reset();
}

rt::Task<void> set_last_error(std::string text) {
  auto g = co_await state_last_error().lock();
  *g = std::move(text);
}

Json auth_message(const RelayConfig& c) {
  Json m = Json::object();
  // Absent ids are written as JSON null, so every auth message carries all five keys.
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

std::string duration_text(std::chrono::milliseconds d) {
  // Whole seconds print as seconds: 5000 gives "5s", 1500 gives "1500ms", 0 gives "0s".
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

namespace {
struct SteadyClock final : KeepaliveClock {
  rt::Clock::time_point now() override { return rt::Clock::now(); }
  rt::Task<bool> sleep_until(rt::Clock::time_point t, rt::StopToken stop) override {
    return rt::sleep_until(t, std::move(stop));
  }
};
std::mutex clock_mutex;
std::shared_ptr<KeepaliveClock>& clock_value() {
  static auto* v = new std::shared_ptr<KeepaliveClock>(std::make_shared<SteadyClock>());
  return *v;
}
}  // namespace

std::shared_ptr<KeepaliveClock> keepalive_clock() {
  std::lock_guard lock(clock_mutex);
  return clock_value();
}

void set_keepalive_clock_for_tests(std::shared_ptr<KeepaliveClock> clock) {
  std::lock_guard lock(clock_mutex);
  // A null clock restores the steady clock, so keepalive_clock never returns null.
  clock_value() = clock ? std::move(clock) : std::make_shared<SteadyClock>();
}

}  // namespace zc::relay
