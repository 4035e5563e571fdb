#pragma once
// The one async run time: a multi-thread Boost.Asio pool made on first use, with detached
// tasks, sleeps, time-outs, a first-come-first-served async mutex and a notify-one wake-up.
//
// Tasks are C++20 coroutines (`Task<T>` = asio::awaitable<T>). Work that may have to stop
// early (a keep-alive task, a lock wait) takes a `StopToken`: stopping it completes the
// pending sleep or wait at once, which then reports "stopped" to the coroutine.
#include <utility>  // asio's awaitable.hpp needs std::exchange before it is included

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>

namespace zc::rt {

namespace asio = boost::asio;
template <class T = void>
using Task = asio::awaitable<T>;
using Executor = asio::io_context::executor_type;
using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

// The pool, made on first use with max(2, hardware threads) workers; it lives until the
// process ends.
asio::io_context& context();
Executor executor();

// A new single-thread context with its own thread, for work whose steps should follow one
// another on one thread with no switch to the pool between them; it lives until the process
// ends, like the pool.
Executor start_io_thread();

// Starts a detached task on the pool. An exception that escapes the task is swallowed.
void spawn(Task<void> task);

// Runs a task on the pool and blocks the calling (non-pool) thread until it ends.
// For tests, tools and start-up code only; never call it from a pool thread.
template <class T>
T block_on(Task<T> task) {
  // Asio's co_spawn needs a default-constructible result; an optional always is one.
  auto wrap = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  std::promise<T> done;
  auto fut = done.get_future();
  asio::co_spawn(executor(), wrap(std::move(task)), [&done](std::exception_ptr e, std::optional<T> v) {
    if (e) done.set_exception(e);
    else done.set_value(std::move(*v));
  });
  return fut.get();
}
inline void block_on(Task<void> task) {
  std::promise<void> done;
  auto fut = done.get_future();
  asio::co_spawn(executor(), std::move(task), [&done](std::exception_ptr e) {
    if (e) done.set_exception(e);
    else done.set_value();
  });
  fut.get();
}

// A stop request shared between a task's owner and the task. Callbacks registered by
// pending waits run once, on the thread that calls `request_stop`.
class StopState {
 public:
  bool stop_requested() const;
  void request_stop();
  // Registers `fn` to run on stop; runs it at once when a stop was already requested.
  // Answers an id for `remove`.
  std::uint64_t add(std::function<void()> fn);
  void remove(std::uint64_t id);

 private:
  mutable std::mutex m_;
  bool stopped_ = false;
  std::uint64_t next_ = 1;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> callbacks_;
};
using StopToken = std::shared_ptr<StopState>;  // null: never stops
inline StopToken make_stop_token() { return std::make_shared<StopState>(); }

// A handle to a spawned task that can stop it; the task sees the stop through its token.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(StopToken stop) : stop_(std::move(stop)) {}
  void abort() const { if (stop_) stop_->request_stop(); }
  bool aborted() const { return stop_ && stop_->stop_requested(); }

 private:
  StopToken stop_;
};
// Spawns `make(token)` detached and answers the handle that stops it.
TaskHandle spawn_abortable(std::function<Task<void>(StopToken)> make);

// Sleeps for `d`; answers false when stopped first (and then at once).
Task<bool> sleep(Duration d, StopToken stop = nullptr);
Task<bool> sleep_until(Clock::time_point t, StopToken stop = nullptr);

namespace detail {
// One-shot completion slot: a coroutine waits on it, any thread completes it once.
class Signal {
 public:
  // Waits until `fire` is called; answers the value given to `fire`.
  Task<bool> wait();
  // Completes the wait (or stores the completion for a wait still to come). Later calls
  // do nothing. Answers whether this call was the one that completed it.
  bool fire(bool value);

 private:
  std::mutex m_;
  std::optional<bool> value_;
  std::function<void(bool)> waiter_;
};
}  // namespace detail

// Runs `op` and answers its value, or none when `d` passes first. At the deadline the
// operation is abandoned: `on_timeout` runs (close the socket the operation waits on, say)
// and the operation finishes on its own, its late result dropped.
template <class T>
Task<std::optional<T>> with_timeout(Duration d, Task<T> op, std::function<void()> on_timeout = {}) {
  struct State {
    detail::Signal signal;
    std::optional<T> value;
    std::exception_ptr error;
  };
  auto state = std::make_shared<State>();
  auto wrap = [](Task<T> t) -> Task<std::optional<T>> { co_return co_await std::move(t); };
  asio::co_spawn(executor(), wrap(std::move(op)), [state](std::exception_ptr e, std::optional<T> v) {
    if (e) state->error = e;
    else state->value = std::move(v);
    state->signal.fire(true);
  });
  asio::steady_timer timer(executor(), d);
  timer.async_wait([state](boost::system::error_code ec) {
    if (!ec) state->signal.fire(false);
  });
  bool finished = co_await state->signal.wait();
  timer.cancel();
  if (!finished) {
    if (on_timeout) on_timeout();
    co_return std::nullopt;
  }
  if (state->error) std::rethrow_exception(state->error);
  co_return std::move(state->value);
}
inline Task<bool> with_timeout(Duration d, Task<void> op, std::function<void()> on_timeout = {}) {
  auto wrapped = [](Task<void> t) -> Task<bool> {
    co_await std::move(t);
    co_return true;
  };
  auto r = co_await with_timeout<bool>(d, wrapped(std::move(op)), std::move(on_timeout));
  co_return r.has_value();
}

// A mutual-exclusion lock for tasks: waiters are suspended (never blocking a thread) and
// served strictly in the order they began to wait. A waiter whose stop token fires leaves
// the queue without ever holding the lock; a holder releases it when its guard is
// destroyed, also when its coroutine is destroyed. Not re-entrant, never poisoned.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) { release(); m_ = std::exchange(o.m_, nullptr); }
      return *this;
    }
    ~Guard() { release(); }
    void release();
    bool owns() const { return m_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Waits for the lock. Answers a guard that does not own it when `stop` fired first.
  Task<Guard> lock(StopToken stop = nullptr);
  // Takes the lock only when it is free and nobody waits.
  std::optional<Guard> try_lock();
  // Number of queued waiters (for tests).
  std::size_t waiters() const;

 private:
  struct Waiter {
    detail::Signal signal;
  };
  void unlock();
  mutable std::mutex m_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

// A value behind an AsyncMutex: `auto g = co_await x.lock(); g->field = ...`.
template <class T>
class AsyncLocked {
 public:
  class Guard {
   public:
    T* operator->() const { return value_; }
    T& operator*() const { return *value_; }
    bool owns() const { return lock_.owns(); }

   private:
    friend class AsyncLocked;
    Guard(AsyncMutex::Guard g, T* v) : lock_(std::move(g)), value_(v) {}
    AsyncMutex::Guard lock_;
    T* value_;
  };
  AsyncLocked() = default;
  explicit AsyncLocked(T v) : value_(std::move(v)) {}
  Task<Guard> lock(StopToken stop = nullptr) {
    auto g = co_await mutex_.lock(std::move(stop));
    co_return Guard(std::move(g), &value_);
  }
  AsyncMutex& mutex() { return mutex_; }

 private:
  AsyncMutex mutex_;
  T value_{};
};

// Notify-one wake-up holding at most one stored wake-up: a notification with nobody
// waiting is kept, and several such collapse into one; a wait consumes it.
class Notify {
 public:
  void notify_one();
  // Waits for a notification; answers false when `stop` fired first.
  Task<bool> wait(StopToken stop = nullptr);

 private:
  std::mutex m_;
  bool stored_ = false;
  std::shared_ptr<detail::Signal> waiter_;
};

}  // namespace zc::rt
