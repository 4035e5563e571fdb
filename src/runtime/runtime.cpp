#include "runtime/runtime.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <algorithm>
#include <thread>
#include <vector>

namespace zc::rt {

namespace {
struct Pool {
  asio::io_context io;
  asio::executor_work_guard<Executor> work{io.get_executor()};
  std::vector<std::thread> threads;
  Pool() {
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    threads.reserve(n);
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
  }
};
}  // namespace

asio::io_context& context() {
  // Never destroyed: detached tasks may still be suspended when the process exits, and
  // tearing the pool down under them would run their destructors on a dying program.
  static Pool* pool = new Pool;
  return pool->io;
}

Executor executor() { return context().get_executor(); }

Executor start_io_thread() {
  struct Io {
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread{[this] { io.run(); }};
  };
  auto* io = new Io;  // never destroyed: operations may still wait on it when the process exits
  return io->io.get_executor();
}

void spawn(Task<void> task) {
  asio::co_spawn(executor(), std::move(task), [](std::exception_ptr) {});
}

// ---- stop requests ----

bool StopState::stop_requested() const {
  std::lock_guard lock(m_);
  return stopped_;
}

void StopState::request_stop() {
  std::deque<std::pair<std::uint64_t, std::function<void()>>> run;
  {
    std::lock_guard lock(m_);
    if (stopped_) return;
    stopped_ = true;
    run.swap(callbacks_);
  }
  for (auto& [id, fn] : run) fn();
}

std::uint64_t StopState::add(std::function<void()> fn) {
  {
    std::lock_guard lock(m_);
    if (!stopped_) {
      callbacks_.emplace_back(next_, std::move(fn));
      return next_++;
    }
  }
  fn();
  return 0;
}

void StopState::remove(std::uint64_t id) {
  std::lock_guard lock(m_);
  std::erase_if(callbacks_, [id](const auto& c) { return c.first == id; });
}

namespace {
// Runs `fn` when `stop` fires, for as long as the registration lives.
class OnStop {
 public:
  OnStop(const StopToken& stop, std::function<void()> fn) : stop_(stop) {
    if (stop_) id_ = stop_->add(std::move(fn));
  }
  ~OnStop() {
    if (stop_ && id_) stop_->remove(id_);
  }
  OnStop(const OnStop&) = delete;
  OnStop& operator=(const OnStop&) = delete;

 private:
  StopToken stop_;
  std::uint64_t id_ = 0;
};
}  // namespace

TaskHandle spawn_abortable(std::function<Task<void>(StopToken)> make) {
  auto stop = make_stop_token();
  spawn(make(stop));
  return TaskHandle(stop);
}

// ---- one-shot signal ----

namespace detail {

Task<bool> Signal::wait() {
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [this](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared](bool v) {
          auto ex = asio::get_associated_executor(*shared, executor());
          asio::post(ex, [shared, v]() mutable { (*shared)(v); });
        };
        std::unique_lock lock(m_);
        if (value_) {
          bool v = *value_;
          lock.unlock();
          resume(v);
        } else {
          waiter_ = std::move(resume);
        }
      },
      asio::use_awaitable);
}

bool Signal::fire(bool value) {
  std::function<void(bool)> w;
  {
    std::lock_guard lock(m_);
    if (value_) return false;
    value_ = value;
    w = std::move(waiter_);
  }
  if (w) w(value);
  return true;
}

}  // namespace detail

// ---- sleeps ----

Task<bool> sleep_until(Clock::time_point t, StopToken stop) {
  if (stop && stop->stop_requested()) co_return false;
  auto signal = std::make_shared<detail::Signal>();
  asio::steady_timer timer(executor(), t);
  timer.async_wait([signal](boost::system::error_code ec) {
    if (!ec) signal->fire(true);
  });
  OnStop on_stop(stop, [signal] { signal->fire(false); });
  bool slept = co_await signal->wait();
  timer.cancel();
  co_return slept;
}

Task<bool> sleep(Duration d, StopToken stop) { return sleep_until(Clock::now() + d, std::move(stop)); }

// ---- async mutex ----

void AsyncMutex::Guard::release() {
  if (m_) std::exchange(m_, nullptr)->unlock();
}

Task<AsyncMutex::Guard> AsyncMutex::lock(StopToken stop) {
  if (stop && stop->stop_requested()) co_return Guard();
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(m_);
    if (!locked_ && queue_.empty()) {
      locked_ = true;
      co_return Guard(this);
    }
    queue_.push_back(waiter);
  }
  // On stop: leave the queue when still in it. When the lock was already handed to us
  // (the signal fired true first), `fire(false)` does nothing and we keep it.
  OnStop on_stop(stop, [this, waiter] {
    std::lock_guard lock(m_);
    auto it = std::find(queue_.begin(), queue_.end(), waiter);
    if (it != queue_.end()) {
      queue_.erase(it);
      waiter->signal.fire(false);
    }
  });
  // The guard is made before the wait so that a coroutine destroyed while suspended here
  // (its handler dropped) cannot leave a lock that was handed to it taken.
  struct Handoff {
    AsyncMutex* m;
    std::shared_ptr<Waiter> w;
    bool taken = false;
    ~Handoff() {
      if (taken) return;
      std::unique_lock lock(m->m_);
      auto it = std::find(m->queue_.begin(), m->queue_.end(), w);
      if (it != m->queue_.end()) {
        m->queue_.erase(it);
        return;
      }
      lock.unlock();
      // Not queued any more and not taken: the lock was handed to us; pass it on.
      if (!w->signal.fire(false)) m->unlock();
    }
  } handoff{this, waiter};
  bool granted = co_await waiter->signal.wait();
  handoff.taken = true;
  co_return granted ? Guard(this) : Guard();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(m_);
  if (locked_ || !queue_.empty()) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

std::size_t AsyncMutex::waiters() const {
  std::lock_guard lock(m_);
  return queue_.size();
}

void AsyncMutex::unlock() {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(m_);
    if (queue_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the first waiter: it stays taken in between.
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  next->signal.fire(true);
}

// ---- wake-up ----

void Notify::notify_one() {
  std::shared_ptr<detail::Signal> w;
  {
    std::lock_guard lock(m_);
    if (waiter_) w = std::exchange(waiter_, nullptr);
    else stored_ = true;
  }
  if (w) w->fire(true);
}

Task<bool> Notify::wait(StopToken stop) {
  if (stop && stop->stop_requested()) co_return false;
  auto signal = std::make_shared<detail::Signal>();
  {
    std::lock_guard lock(m_);
    if (stored_) {
      stored_ = false;
      co_return true;
    }
    waiter_ = signal;
  }
  OnStop on_stop(stop, [this, signal] {
    {
      std::lock_guard lock(m_);
      if (waiter_ == signal) waiter_ = nullptr;
    }
    signal->fire(false);
  });
  co_return co_await signal->wait();
}

}  // namespace zc::rt
