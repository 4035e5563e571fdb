// `get_lcu_status` and the two client reads against a mock League client: a real HTTP
// server on 127.0.0.1 reached through ZOBRIN_MOCK_LCU (or through a stand-in client process
// whose command line names its port), checking what went over the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lcu/client.h"
#include "lcu/discovery.h"
#include "lcu/status.h"
#include "runtime/runtime.h"
#include "support/child_process.h"
#include "support/http_server.h"
#include "support/temp_env.h"

namespace zc::lcu {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

constexpr const char* kPhasePath = "/lol-gameflow/v1/gameflow-phase";
constexpr const char* kPuuid = "0e2c5c3e-95a6-5b8f-a3c4-7d5d1c7d9a11";

// Blocks on a task answering a Result (which co_spawn cannot default-construct).
template <class T>
T wait(rt::Task<T> task) {
  auto wrapped = [](rt::Task<T> t) -> rt::Task<std::optional<T>> { co_return co_await std::move(t); };
  return *wait(wrapped(std::move(task)));
}

std::string auth_for(const std::string& token) { return lcu_auth_header({token, 0}); }

class LcuRequests : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_state(); }
  void TearDown() override {
    testing::set_read_timeout(std::nullopt);
    testing::reset_state();
  }
  // Points ZOBRIN_MOCK_LCU at `server` with `token`.
  void use_mock(const HttpServer& server, const std::string& token = "mock-token") {
    mock_.emplace(MOCK_LCU_VAR, std::to_string(server.port()) + ":" + token);
  }
  LcuCredentials creds(const HttpServer& server, const std::string& token = "mock-token") {
    return {token, server.port()};
  }
  Result<Json> status() { return wait(get_lcu_status()); }

  std::optional<test::ScopedEnv> mock_;
  test::ScopedEnv no_mock_{MOCK_LCU_VAR, std::nullopt};
};

// A port with nothing listening on it (in this test's own network namespace).
std::uint16_t closed_port() {
  HttpServer s;
  return s.port();
}

TEST_F(LcuRequests, StatusProbesTheMockAndReadsOnlyItsStatus) {
  struct Case {
    int status;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {200, std::nullopt}, {302, std::nullopt}, {404, std::nullopt}, {500, std::nullopt},
      {401, std::nullopt}, {503, "League client not running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    HttpServer server;
    server.route(kPhasePath, Reply{c.status, "not json {", {}});
    use_mock(server, "tok:with:colons");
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
    EXPECT_EQ(reqs[0].header("Authorization"), auth_for("tok:with:colons"));
    EXPECT_EQ(reqs[0].header("User-Agent"), std::nullopt);
  }
}

TEST_F(LcuRequests, StatusWithoutAnAnsweringMock) {
  {
    mock_.emplace(MOCK_LCU_VAR, std::to_string(closed_port()) + ":t");
    auto answer = status();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Mock LCU not reachable");
  }
  {
    HttpServer server;  // answers after the probe's 500 ms
    server.route(kPhasePath, Reply{200, "\"None\"", {}, 3s});
    use_mock(server);
    auto answer = status();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Mock LCU not reachable");
  }
  {
    HttpServer server;  // closes the connection without an answer
    server.route(kPhasePath, Reply{200, "", {}, 0ms, true});
    use_mock(server);
    auto answer = status();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Mock LCU not reachable");
  }
}

TEST_F(LcuRequests, StatusWithoutAnyClient) {
  auto answer = status();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "League client not detected");
}

TEST_F(LcuRequests, StatusWithAFoundClientProcessSendsNothing) {
  HttpServer server;
  test::TempDir dir;
  auto exe = test::sleeper_named(dir.path(), "LeagueClientUx.exe");
  test::ChildProcess client(exe, {exe.string(), "--app-port=" + std::to_string(server.port()),
                                  "--remoting-auth-token=real-token"});
  auto answer = status();
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, Json("connected"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(LcuRequests, InvalidMockProbesTheRealClientOverPlainHttp) {
  HttpServer server;
  server.route(kPhasePath, Reply{503, "", {}});
  test::TempDir dir;
  auto exe = test::sleeper_named(dir.path(), "LeagueClientUx.exe");
  test::ChildProcess client(exe, {exe.string(), "--app-port=" + std::to_string(server.port()),
                                  "--remoting-auth-token=real-token"});
  mock_.emplace(MOCK_LCU_VAR, "no-colon");
  ::testing::internal::CaptureStderr();
  auto answer = status();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), MOCK_LCU_INVALID_LINE);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(), "League client not running");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, kPhasePath);
  EXPECT_EQ(reqs[0].header("Authorization"), auth_for("real-token"));
}

// zobrin-invoke, the program's dispatcher run from outside the process.
std::string invoke(const std::string& args) {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  std::string cmd = std::string(dir && *dir ? dir : ZOBRIN_BINARY_DIR) + "/zobrin-invoke " + args;
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST_F(LcuRequests, ThroughZobrinInvoke) {
  EXPECT_EQ(invoke("get_lcu_status '{}'"), "{\"err\":\"League client not detected\"}\n");
  HttpServer server;
  server.route(kPhasePath, Reply::json("ChampSelect"));
  use_mock(server);
  EXPECT_EQ(invoke("get_lcu_status '{}'"), "{\"ok\":\"connected\"}\n");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].header("Authorization"), auth_for("mock-token"));
}

// ---- match history ----

std::string history_path() { return std::string("/lol-match-history/v1/products/lol/") + kPuuid + "/matches"; }

TEST_F(LcuRequests, HistoryAsksForCountMinusOne) {
  HttpServer server;
  server.route(history_path(), Reply::json({{"games", {{"games", Json::array()}}}}));
  use_mock(server);
  for (auto [count, end] : {std::pair<std::uint32_t, std::string>{30, "29"}, {1, "0"}, {0, "0"}, {100, "99"}}) {
    server.clear_requests();
    auto games = wait(fetch_match_history(creds(server), kPuuid, count));
    ASSERT_TRUE(games.ok()) << games.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, history_path() + "?begIndex=0&endIndex=" + end);
    EXPECT_EQ(reqs[0].header("Authorization"), auth_for("mock-token"));
  }
}

TEST_F(LcuRequests, HistoryPassesTheGamesThroughInOrder) {
  // Real client JSON as the games: each element comes back exactly as sent.
  Json a = Json::parse(test::fixture("lcu/cs-custom-finalization.json"));
  Json b = Json::parse(test::fixture("lcu/allgamedata-ranked_00.json"));
  Json c = Json::parse(test::fixture("lcu/champion-summary.json"));
  HttpServer server;
  server.route(history_path(), Reply::json({{"accountId", 1}, {"games", {{"gameCount", 3}, {"games", {a, b, c, 7, nullptr}}}}}));
  use_mock(server);
  auto games = wait(fetch_match_history(creds(server), kPuuid, 5));
  ASSERT_TRUE(games.ok()) << games.error();
  ASSERT_EQ(games->size(), 5u);
  EXPECT_EQ((*games)[0], a);
  EXPECT_EQ((*games)[1], b);
  EXPECT_EQ((*games)[2], c);
  EXPECT_EQ((*games)[3], Json(7));
  EXPECT_TRUE((*games)[4].is_null());
}

TEST_F(LcuRequests, HistoryOfAnotherShapeOrStatusIsEmpty) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const Case cases[] = {
      {"games is an array", Reply::json({{"games", Json::array({1, 2})}})},
      {"inner games is null", Reply::json({{"games", {{"games", nullptr}}}})},
      {"inner games is an object", Reply::json({{"games", {{"games", {{"0", 1}}}}}})},
      {"no games", Reply::json(Json::object())},
      {"top level array", Reply::json(Json::array({Json::object()}))},
      {"JSON null", Reply{200, "null", {}}},
      {"404", Reply{404, "{\"games\":{\"games\":[1]}}", {}}},
      {"500 with a body that is not JSON", Reply{500, "<html>", {}}},
      {"201", Reply{201, "{\"games\":{\"games\":[1]}}", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpServer server;
    server.route(history_path(), c.reply);
    use_mock(server);
    auto games = wait(fetch_match_history(creds(server), kPuuid, 20));
    ASSERT_TRUE(games.ok()) << games.error();
    EXPECT_TRUE(games->empty());
  }
}

TEST_F(LcuRequests, HistoryErrors) {
  {
    HttpServer server;
    server.route(history_path(), Reply{200, "{\"games\": ", {}});
    use_mock(server);
    auto games = wait(fetch_match_history(creds(server), kPuuid, 20));
    ASSERT_FALSE(games.ok());
    EXPECT_EQ(games.error(), parse_json("{\"games\": ").error());  // the JSON reader's text
  }
  {
    mock_.emplace(MOCK_LCU_VAR, "1:t");
    auto games = wait(fetch_match_history({"t", closed_port()}, kPuuid, 20));
    ASSERT_FALSE(games.ok());
    EXPECT_FALSE(games.error().empty());
  }
}

TEST_F(LcuRequests, ReadsTimeOut) {
  testing::set_read_timeout(300ms);  // the shipped 8 s is checked in the unit tests
  HttpServer server;
  server.route(history_path(), Reply{200, "{}", {}, 5s});
  server.route("/lol-replays/v1/metadata/1", Reply{200, "{}", {}, 5s});
  use_mock(server);
  auto games = wait(fetch_match_history(creds(server), kPuuid, 20));
  ASSERT_FALSE(games.ok());
  EXPECT_NE(games.error().find("timed out"), std::string::npos) << games.error();
  auto meta = wait(fetch_replay_metadata(creds(server), 1));
  ASSERT_FALSE(meta.ok());
  EXPECT_NE(meta.error().find("timed out"), std::string::npos) << meta.error();
}

// ---- replay metadata ----

TEST_F(LcuRequests, ReplayMetadataIsPassedThroughWhole) {
  Json capture = Json::parse(test::fixture("lcu/allgamedata-spectate_ranked_00.json"));
  HttpServer server;
  server.route("/lol-replays/v1/metadata/18446744073709551615", Reply{200, test::fixture("lcu/allgamedata-spectate_ranked_00.json"), {}});
  server.route("/lol-replays/v1/metadata/7", Reply{200, "null", {}});
  server.route("/lol-replays/v1/metadata/8", Reply{200, "\"incompatible\"", {}});
  server.route("/lol-replays/v1/metadata/9", Reply{404, "{}", {}});
  server.route("/lol-replays/v1/metadata/10", Reply{200, "{oops", {}});
  use_mock(server, "tok");

  auto whole = wait(fetch_replay_metadata(creds(server, "tok"), 18446744073709551615ull));
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_TRUE(whole->has_value());
  EXPECT_EQ(**whole, capture);

  auto null = wait(fetch_replay_metadata(creds(server, "tok"), 7));
  ASSERT_TRUE(null.ok()) << null.error();
  ASSERT_TRUE(null->has_value());  // the JSON null value, not none
  EXPECT_TRUE((*null)->is_null());

  auto text = wait(fetch_replay_metadata(creds(server, "tok"), 8));
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(**text, Json("incompatible"));

  auto missing = wait(fetch_replay_metadata(creds(server, "tok"), 9));
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());

  auto bad = wait(fetch_replay_metadata(creds(server, "tok"), 10));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), parse_json("{oops").error());

  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), auth_for("tok"));
    EXPECT_EQ(r.query, "");
  }
  EXPECT_EQ(server.requests()[0].path, "/lol-replays/v1/metadata/18446744073709551615");
}

TEST_F(LcuRequests, WithoutMockTheReadsUseHttps) {
  // The same reads against a TLS client with an untrusted certificate: accepted unchecked.
  HttpServer server(test::Tls::untrusted);
  server.route("/lol-replays/v1/metadata/5", Reply::json({{"gameId", 5}}));
  auto meta = wait(fetch_replay_metadata(creds(server), 5));
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(**meta, Json({{"gameId", 5}}));
  ASSERT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace zc::lcu
