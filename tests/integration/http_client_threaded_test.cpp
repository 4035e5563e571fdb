// Many hanging requests at once: they wait on the one reactor thread, not on the run
// time's workers, and they all end when their server goes away.
#include "net/http.h"


#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_calls.h"
#include "support/http_server.h"
#include "support/thread_count.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;

struct Outcome {
  std::atomic<int> done{0}, failed{0};
};

rt::Task<void> hang(std::string url, std::shared_ptr<Outcome> out) {
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (client) {
    net::HttpRequest r;
    r.url = std::move(url);
    auto resp = co_await client->send(std::move(r));
    if (!resp) ++out->failed;
  }
  ++out->done;
}

TEST(HttpClientThreaded, HangingRequestsHoldNoWorkerThread) {
  constexpr int kHanging = 250;
  auto hanging = std::make_unique<HttpServer>();
  Reply forever{200, "", {}};
  forever.delay = 1h;
  hanging->route("/hang", forever);
  HttpServer quick;
  quick.route("/q", Reply{200, "quick", {}});

  // Warm up the run time and the reactor, then count threads.
  {
    auto c = net::HttpClient::make(net::lcu_http_client());
    ASSERT_TRUE(c);
    net::HttpRequest r;
    r.url = quick.base_url() + "/q";
    ASSERT_TRUE(block_on_result(c->send(r)));
  }
  std::size_t threads_before = thread_count();

  auto out = std::make_shared<Outcome>();
  for (int i = 0; i < kHanging; ++i) rt::spawn(hang(hanging->base_url() + "/hang", out));
  ASSERT_TRUE(wait_for([&] { return hanging->request_count() == kHanging; }, 60s)) << hanging->request_count();

  // Every worker is still free: worker-bound tasks and another request complete meanwhile.
  auto busy = []() -> rt::Task<int> {
    int sum = 0;
    for (int i = 0; i < 50; ++i) {
      co_await rt::sleep(0ms);
      sum += i;
    }
    co_return sum;
  };
  for (int i = 0; i < 20; ++i) EXPECT_EQ(rt::block_on(busy()), 1225);
  auto c = net::HttpClient::make(net::lcu_http_client());
  ASSERT_TRUE(c);
  net::HttpRequest r;
  r.url = quick.base_url() + "/q";
  auto resp = block_on_result(c->send(r));
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_EQ(resp->body, "quick");
  EXPECT_EQ(out->done.load(), 0);
  // No thread per request.
  EXPECT_LE(thread_count(), threads_before + 2);

  // The server going away ends every hanging request with an error.
  hanging.reset();
  ASSERT_TRUE(wait_for([&] { return out->done.load() == kHanging; }, 60s)) << out->done.load();
  EXPECT_EQ(out->failed.load(), kHanging);
}

TEST(HttpClientThreaded, ClientsBuiltAndUsedFromManyThreadsAtOnce) {
  HttpServer server;
  server.fallback([](const RecordedRequest& r) { return Reply{200, r.path, {}}; });
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto c = net::HttpClient::make(net::lcu_http_client());
        if (!c) continue;
        net::HttpRequest r;
        r.url = server.base_url() + "/t" + std::to_string(t) + "/" + std::to_string(i);
        auto resp = block_on_result(c->send(r));
        if (resp && resp->body == "/t" + std::to_string(t) + "/" + std::to_string(i)) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 100);
  EXPECT_EQ(server.request_count(), 100u);
}

}  // namespace
}  // namespace zc::test
