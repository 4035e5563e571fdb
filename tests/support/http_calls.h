// Blocking calls of the HTTP client for tests: a client made from a configuration, a request
// sent and waited for, a GET request for a URL, and a wait for a condition another thread
// makes true.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "net/http.h"
#include "runtime/runtime.h"

namespace zc::test {

inline net::HttpClient make_client(net::HttpClientConfig cfg) {
  auto c = net::HttpClient::make(cfg);
  if (!c) throw std::runtime_error(c.error());
  return *c;
}

// Blocks on a task answering a Result (which co_spawn cannot default-construct).
template <class T>
T block_on_result(rt::Task<T> task) {
  auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
  return *rt::block_on(wrapped(std::move(task)));
}

inline Result<net::HttpResponse> send_request(const net::HttpClient& c, net::HttpRequest r) {
  return block_on_result(c.send(std::move(r)));
}

inline net::HttpRequest get_request(std::string url) {
  net::HttpRequest r;
  r.url = std::move(url);
  return r;
}

// Polls `pred` every 2 ms until it holds (true) or `limit` has passed (false).
template <class F>
bool wait_for(F pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace zc::test
