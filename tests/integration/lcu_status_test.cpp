// `get_lcu_status` in every outcome: no client; a found client process (nothing sent); a
// mock client answering each kind of status, late, or not at all; an invalid mock value
// with a found client process, probed over plain http with that client's token. The mock is
// a real HTTP server on 127.0.0.1 reached through ZOBRIN_MOCK_LCU; the stand-in client is a
// process whose command line names the server's port.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "lcu/client.h"
#include "lcu/discovery.h"
#include "lcu/status.h"
#include "runtime/runtime.h"
#include "support/call_command.h"
#include "support/child_process.h"
#include "support/discovery_clock.h"
#include "support/http_server.h"
#include "support/temp_env.h"

namespace zc::lcu {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

constexpr const char* kPhasePath = "/lol-gameflow/v1/gameflow-phase";

std::string basic_auth_for(const std::string& token) { return lcu_auth_header({token, 0}); }

// A port with nothing listening on it (in this test's own network namespace).
std::uint16_t closed_port() {
  HttpServer s;
  return s.port();
}

class LcuStatus : public ::testing::Test {
 protected:
  void use_mock(std::uint16_t port, const std::string& token = "mock-token") {
    mock_.emplace(MOCK_LCU_VAR, std::to_string(port) + ":" + token);
  }
  // A stand-in League client process whose command line names `port` and `token`.
  test::ChildProcess client_process(std::uint16_t port, const std::string& token) {
    auto exe = dir_.path() / "LeagueClientUx.exe";
    if (!std::filesystem::exists(exe)) test::sleeper_named(dir_.path(), exe.filename().string());
    return test::ChildProcess(exe, {exe.string(), "--app-port=" + std::to_string(port),
                                    "--remoting-auth-token=" + token});
  }
  Result<Json> status() { return rt::block_on(get_lcu_status()); }

  test::DiscoveryClock clock_;  // a fresh discovery state for each test
  test::TempDir dir_;
  test::ScopedEnv no_mock_{MOCK_LCU_VAR, std::nullopt};
  std::optional<test::ScopedEnv> mock_;
};

TEST_F(LcuStatus, WithoutAnyClientNothingIsDetected) {
  auto answer = status();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), LCU_NOT_DETECTED);
}

TEST_F(LcuStatus, AFoundClientProcessIsConnectedWithoutARequest) {
  HttpServer server;
  server.route(kPhasePath, Reply{503, "", {}});
  auto client = client_process(server.port(), "real-token");
  auto answer = status();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json("connected"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(LcuStatus, TheMockIsProbedAndOnly503MeansNotRunning) {
  struct Case {
    int status;
    std::optional<std::string_view> error;
  };
  const Case cases[] = {
      {200, std::nullopt}, {201, std::nullopt}, {302, std::nullopt}, {401, std::nullopt},
      {404, std::nullopt}, {500, std::nullopt}, {502, std::nullopt}, {503, CLIENT_NOT_RUNNING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    HttpServer server;
    server.route(kPhasePath, Reply{c.status, "not json {", {}});
    use_mock(server.port(), "tok:with:colons");
    auto answer = status();
    if (c.error) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, Json("connected"));
    }
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, kPhasePath);
    EXPECT_EQ(reqs[0].header("Authorization"), basic_auth_for("tok:with:colons"));
    EXPECT_EQ(reqs[0].header("User-Agent"), std::nullopt);
  }
}

TEST_F(LcuStatus, AMockThatDoesNotAnswerIsNotReachable) {
  struct Case {
    const char* what;
    std::optional<Reply> reply;  // none: nothing listens
  };
  const Case cases[] = {
      {"nothing listens", std::nullopt},
      {"answers after the probe's 500 ms", Reply{200, "\"None\"", {}, 3s}},
      {"closes without an answer", Reply{200, "", {}, 0ms, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<HttpServer> server;
    if (c.reply) {
      server.emplace();
      server->route(kPhasePath, *c.reply);
      use_mock(server->port());
    } else {
      use_mock(closed_port());
    }
    auto answer = status();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), MOCK_NOT_REACHABLE);
  }
}

TEST_F(LcuStatus, AnInvalidMockProbesTheFoundClientOverPlainHttp) {
  struct Case {
    int status;
    std::optional<std::string_view> error;
  };
  for (const Case& c : {Case{503, CLIENT_NOT_RUNNING}, Case{404, std::nullopt}}) {
    SCOPED_TRACE(c.status);
    lcu::testing::reset_state();
    test::DiscoveryClock::advance(1h);
    HttpServer server;  // plain http: the client is asked as the mock would be
    server.route(kPhasePath, Reply{c.status, "", {}});
    auto client = client_process(server.port(), "real-token");
    mock_.emplace(MOCK_LCU_VAR, "no-colon");
    ::testing::internal::CaptureStderr();
    auto answer = status();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), MOCK_LCU_INVALID_LINE);
    if (c.error) {
      ASSERT_FALSE(answer.ok());
      EXPECT_EQ(answer.error(), *c.error);
    } else {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, Json("connected"));
    }
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, kPhasePath);
    // Basic "riot:" and the token of the found process, not anything of the invalid value.
    EXPECT_EQ(reqs[0].header("Authorization"), "Basic cmlvdDpyZWFsLXRva2Vu");
    EXPECT_EQ(reqs[0].header("Authorization"), basic_auth_for("real-token"));
  }
}

TEST_F(LcuStatus, ThroughZobrinInvoke) {
  EXPECT_EQ(test::run_invoke_tool("get_lcu_status '{}'"), "{\"err\":\"League client not detected\"}\n");
  HttpServer server;
  server.route(kPhasePath, Reply::json("ChampSelect"));
  use_mock(server.port());
  EXPECT_EQ(test::run_invoke_tool("get_lcu_status '{}'"), "{\"ok\":\"connected\"}\n");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), basic_auth_for("mock-token"));
  server.route(kPhasePath, Reply{503, "", {}});
  EXPECT_EQ(test::run_invoke_tool("get_lcu_status '{}'"), "{\"err\":\"League client not running\"}\n");
}

}  // namespace
}  // namespace zc::lcu
