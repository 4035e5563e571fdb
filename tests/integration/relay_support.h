#pragma once
// Shared helpers of the relay integration tests (header-only, included by their files).
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "json/json.h"
#include "main/dispatch.h"
#include "config/config.h"
#include "relay/commands.h"
#include "relay/state.h"
#include "runtime/runtime.h"
#include "store/data_folder.h"
#include "store/session.h"
#include "support/fake_service.h"
#include "support/relay_server.h"
#include "support/temp_env.h"
#include "support/test_ca.h"

namespace zc::test {

// A frame or answer that the test knows to be JSON.
inline Json parse(const std::string& s) { return parse_json(s).value(); }

using namespace std::chrono_literals;

// Runs a command to its end from the test thread.
inline Result<Json> run(rt::Task<Result<Json>> t) {
  auto w = [](rt::Task<Result<Json>> t) -> rt::Task<std::optional<Result<Json>>> { co_return co_await std::move(t); };
  return *rt::block_on(w(std::move(t)));
}

inline bool relay_running() {
  return rt::block_on([]() -> rt::Task<bool> { co_return *co_await relay::state_running().lock(); }());
}
inline bool relay_live() { return run(relay::relay_status()).value() == Json(true); }
inline std::optional<std::string> last_error_raw() {
  return rt::block_on([]() -> rt::Task<std::optional<std::string>> {
    co_return *co_await relay::state_last_error().lock();
  }());
}

// The lines of "connector.log" without their time stamps.
inline std::vector<std::string> log_lines() {
  std::vector<std::string> out;
  auto text = read_text(store::connector_log_path()).value_or("");
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    auto close = line.find("] ");
    out.push_back(close == std::string::npos ? line : line.substr(close + 2));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}
inline std::size_t count_line(const std::string& line) {
  auto lines = log_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}
inline bool has_line(const std::string& line) { return count_line(line) > 0; }

inline int open_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  return RelayServer::wait_until(pred, timeout);
}

// Short pauses so that retries take milliseconds; limits that only a stalled peer reaches.
inline relay::RelayTimings fast_timings() {
  relay::RelayTimings t;
  t.dns = 2000ms;
  t.tcp = 2000ms;
  t.handshake = 8000ms;  // the shipped limit: a loaded machine must not run into it
  t.retry = 150ms;
  t.keepalive = 20000ms;
  t.close = 1000ms;
  return t;
}

// A fresh data folder with a stored sign-in, trust in the test CA, short limits; at the
// end the relay is disconnected and left idle for the next test in the same process.
class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay::set_relay_timings_for_tests(fast_timings());
    ASSERT_TRUE(store::save_session(store::Session{"tok-1", 42, "Player", "player"}).ok());
  }
  void TearDown() override {
    (void)run(relay::relay_disconnect());
    EXPECT_TRUE(eventually([] { return !relay_running(); })) << "relay did not go idle";
  }
  static Json auth(const std::string& code, const std::string& token = "tok-1",
                   Json user_id = 42, Json device = nullptr) {
    return Json{{"deviceToken", device}, {"sessionCode", code}, {"token", token}, {"type", "auth"},
                {"userId", user_id}};
  }
  TempAppData app_;
  TrustTestCa trust_;
};

// Starts `link_account` against `service`, which holds the request unanswered for 60 s, and
// returns once the service has it: a request of the web-service client in flight. Its answer
// comes when the service goes.
inline std::future<Answer> hold_a_service_request(FakeService& service) {
  service.on("link_account", [](const RecordedRequest&) {
    Reply r = Reply::json(Json::object());
    r.delay = std::chrono::seconds(60);
    return r;
  });
  auto linked = std::make_shared<std::promise<Answer>>();
  auto answer = linked->get_future();
  Call call;
  call.name = "link_account";
  call.args = Json{{"puuid", "p-1"}, {"gameName", "N"}, {"tagLine", "EUW"}, {"summonerLevel", 30},
                   {"gamePhase", "Lobby"}, {"requiresCode", false}};
  call.reply = [linked](Answer a) { linked->set_value(std::move(a)); };
  EXPECT_TRUE(invoke_handler(std::move(call)));
  EXPECT_TRUE(eventually([&] { return service.requests_for("link_account").size() == 1; }));
  return answer;
}

}  // namespace zc::test
