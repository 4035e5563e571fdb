// The two client reads of the syncs, match history and replay metadata, against a mock
// League client (a real HTTP server reached through ZOBRIN_MOCK_LCU) and against a TLS
// client with a certificate nobody trusts: what goes over the wire, the reply shapes, the
// statuses other than 200 and the read time-out.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lcu/client.h"
#include "lcu/discovery.h"
#include "runtime/runtime.h"
#include "support/http_server.h"
#include "support/temp_env.h"

namespace zc::lcu {
namespace {

using namespace std::chrono_literals;
using test::HttpServer;
using test::Reply;

constexpr const char* kPuuid = "0e2c5c3e-95a6-5b8f-a3c4-7d5d1c7d9a11";

// The port is given as 0 here, while each test's server has a real port; the tests compare only
// the header text that lcu_auth_header makes from the token.
std::string auth_for(const std::string& token) { return lcu_auth_header({token, 0}); }
std::string history_path() { return std::string("/lol-match-history/v1/products/lol/") + kPuuid + "/matches"; }

class LcuReads : public ::testing::Test {
 protected:
  // Puts back the default read bound, so that the 300 ms set by ReadsOfASilentClientTimeOut does
  // not carry into later tests, and TheShippedBoundEndsASilentRead runs with the shipped bound.
  void TearDown() override { testing::set_read_timeout(std::nullopt); }
  // Sets MOCK_LCU_VAR to "port:token": for example, port 40123 with the default token gives
  // "40123:mock-token". emplace first destroys any earlier ScopedEnv, so a second call replaces
  // the first value rather than stacking on it.
  void use_mock(const HttpServer& server, const std::string& token = "mock-token") {
    mock_.emplace(MOCK_LCU_VAR, std::to_string(server.port()) + ":" + token);
  }
  // The reads take their credentials directly, so the port and token given here must match the
  // server and the mock value set through use_mock.
  static LcuCredentials creds(const HttpServer& server, const std::string& token = "mock-token") {
    return {token, server.port()};
  }
  // rt::block_on waits on the read's result, so each test sees the Result of one full fetch.
  static Result<std::vector<Json>> history(const HttpServer& server, std::uint32_t count) {
    return rt::block_on(fetch_match_history(creds(server), kPuuid, count));
  }
  static Result<std::optional<Json>> metadata(const HttpServer& server, std::uint64_t id,
                                              const std::string& token = "mock-token") {
    return rt::block_on(fetch_replay_metadata(creds(server, token), id));
  }

  std::optional<test::ScopedEnv> mock_;
};

// The history is asked for as begIndex=0 through endIndex=count-1, with 0 clamped to 0: count 30
// gives "29", count 1 gives "0", and count 0 also gives "0". The largest uint32 gives 4294967294,
// so the subtraction neither wraps nor widens.
TEST_F(LcuReads, HistoryAsksForCountMinusOneAndAtLeastOneGame) {
  HttpServer server;
  server.route(history_path(), Reply::json({{"games", {{"games", Json::array()}}}}));
  use_mock(server);
  for (auto [count, end] : {std::pair<std::uint32_t, std::string>{30, "29"}, {2, "1"}, {1, "0"}, {0, "0"},
                            {4294967295u, "4294967294"}}) {
    SCOPED_TRACE(count);
    server.clear_requests();
    auto games = history(server, count);
    ASSERT_TRUE(games.ok()) << games.error();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, history_path() + "?begIndex=0&endIndex=" + end);
    EXPECT_EQ(reqs[0].header("Authorization"), auth_for("mock-token"));
    EXPECT_EQ(reqs[0].header("User-Agent"), std::nullopt);
  }
}

TEST_F(LcuReads, HistoryPassesTheGamesThroughInOrder) {
  // Real client JSON as the games: each element comes back exactly as sent.
  Json a = Json::parse(test::fixture("lcu/cs-custom-finalization.json"));
  Json b = Json::parse(test::fixture("lcu/allgamedata-ranked_00.json"));
  HttpServer server;
  // The outer members accountId and gameCount are dropped; only the elements of games.games come
  // back, including the non-object values 7, null and "x", in the order they were sent.
  server.route(history_path(),
               Reply::json({{"accountId", 1}, {"games", {{"gameCount", 3}, {"games", {a, b, 7, nullptr, "x"}}}}}));
  use_mock(server);
  auto games = history(server, 5);
  ASSERT_TRUE(games.ok()) << games.error();
  ASSERT_EQ(games->size(), 5u);
  EXPECT_EQ((*games)[0], a);
  EXPECT_EQ((*games)[1], b);
  EXPECT_EQ((*games)[2], Json(7));
  EXPECT_TRUE((*games)[3].is_null());
  EXPECT_EQ((*games)[4], Json("x"));
}

// Each wrong shape and each status other than 200, including 201 and 204, yields an empty list
// rather than an error. The server sees exactly one request each time, so nothing is retried.
TEST_F(LcuReads, HistoryOfAnotherShapeOrStatusIsEmpty) {
  struct Case {
    const char* what;
    Reply reply;
  };
  const Case cases[] = {
      {"outer games an array", Reply::json({{"games", Json::array({1, 2})}})},
      {"inner games null", Reply::json({{"games", {{"games", nullptr}}}})},
      {"inner games an object", Reply::json({{"games", {{"games", {{"0", 1}}}}}})},
      {"inner games a text", Reply::json({{"games", {{"games", "[1]"}}}})},
      {"no games member", Reply::json(Json::object())},
      {"a top-level array", Reply::json(Json::array({Json::object()}))},
      {"the JSON null", Reply{200, "null", {}}},
      {"404", Reply{404, R"({"games":{"games":[1]}})", {}}},
      {"500 with a body that is not JSON", Reply{500, "<html>", {}}},
      {"201", Reply{201, R"({"games":{"games":[1]}})", {}}},
      {"204 without a body", Reply{204, "", {}}},
      {"503", Reply{503, "", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpServer server;
    server.route(history_path(), c.reply);
    use_mock(server);
    auto games = history(server, 20);
    ASSERT_TRUE(games.ok()) << games.error();
    EXPECT_TRUE(games->empty());
    EXPECT_EQ(server.request_count(), 1u);
  }
}

TEST_F(LcuReads, HistoryErrors) {
  {
    SCOPED_TRACE("a 200 body that is not JSON");
    HttpServer server;
    server.route(history_path(), Reply{200, "{\"games\": ", {}});
    use_mock(server);
    auto games = history(server, 20);
    ASSERT_FALSE(games.ok());
    // An unreadable 200 body is an error, and its text is the same one parse_json gives for that
    // body.
    EXPECT_EQ(games.error(), parse_json("{\"games\": ").error());  // the JSON reader's text
  }
  {
    SCOPED_TRACE("closed without an answer");
    HttpServer server;
    // The fields in order are status, body, headers, delay and drop. Here drop is true, so the
    // connection closes without any answer and the read fails with a non-empty message.
    server.route(history_path(), Reply{200, "", {}, 0ms, true});
    use_mock(server);
    auto games = history(server, 20);
    ASSERT_FALSE(games.ok());
    EXPECT_FALSE(games.error().empty());
  }
}

TEST_F(LcuReads, ReplayMetadataIsAnsweredWhole) {
  const std::string capture = test::fixture("lcu/allgamedata-spectate_ranked_00.json");
  HttpServer server;
  // The largest uint64 id appears in full decimal in the path, showing that the id is not narrowed
  // on its way into the URL.
  server.route("/lol-replays/v1/metadata/18446744073709551615", Reply{200, capture, {}});
  server.route("/lol-replays/v1/metadata/0", Reply::json({{"gameId", 0}, {"state", "watch"}}));
  server.route("/lol-replays/v1/metadata/7", Reply{200, "null", {}});
  server.route("/lol-replays/v1/metadata/8", Reply{200, "\"incompatible\"", {}});
  use_mock(server, "tok");

  auto whole = metadata(server, 18446744073709551615ull, "tok");
  ASSERT_TRUE(whole.ok()) << whole.error();
  ASSERT_TRUE(whole->has_value());
  EXPECT_EQ(**whole, Json::parse(capture));

  auto zero = metadata(server, 0, "tok");
  ASSERT_TRUE(zero.ok()) << zero.error();
  EXPECT_EQ(**zero, Json({{"gameId", 0}, {"state", "watch"}}));

  // A 200 with the body "null" is a present value holding JSON null. This is kept apart from the
  // empty optional that statuses other than 200 give.
  auto null = metadata(server, 7, "tok");
  ASSERT_TRUE(null.ok()) << null.error();
  ASSERT_TRUE(null->has_value()) << "the JSON null value, not none";
  EXPECT_TRUE((*null)->is_null());

  auto text = metadata(server, 8, "tok");
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(**text, Json("incompatible"));

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/lol-replays/v1/metadata/18446744073709551615");
  EXPECT_EQ(reqs[1].target, "/lol-replays/v1/metadata/0");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Authorization"), auth_for("tok"));
    // The metadata read adds no query string, unlike the history read with its index range.
    EXPECT_EQ(r.query, "");
  }
}

TEST_F(LcuReads, ReplayMetadataOtherThan200IsNoneAndABadBodyAnError) {
  // Any status other than 200 gives no value, whatever the body holds; the 201 case carries a
  // well-formed body and is still no value.
  for (int status : {201, 404, 500, 503}) {
    SCOPED_TRACE(status);
    HttpServer server;
    server.route("/lol-replays/v1/metadata/9", Reply{status, R"({"state":"watch"})", {}});
    use_mock(server);
    auto missing = metadata(server, 9);
    ASSERT_TRUE(missing.ok()) << missing.error();
    EXPECT_FALSE(missing->has_value());
  }
  HttpServer server;
  server.route("/lol-replays/v1/metadata/10", Reply{200, "{oops", {}});
  server.route("/lol-replays/v1/metadata/11", Reply{200, "", {}});
  use_mock(server);
  auto bad = metadata(server, 10);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), parse_json("{oops").error());
  // An empty 200 body is not treated as "none". It is a parse error, with the same text parse_json
  // gives for "".
  auto empty = metadata(server, 11);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), parse_json("").error());
}

TEST_F(LcuReads, WithoutAMockTheReadsUseHttpsAndAcceptAnyCertificate) {
  // Replacing mock_ with nullopt removes MOCK_LCU_VAR for this test, so both reads go over HTTPS
  // to a server whose certificate is untrusted, and they still succeed.
  mock_.emplace(MOCK_LCU_VAR, std::nullopt);
  HttpServer server(test::Tls::untrusted);
  server.route("/lol-replays/v1/metadata/5", Reply::json({{"gameId", 5}}));
  server.route(history_path(), Reply::json({{"games", {{"games", {1}}}}}));
  auto meta = metadata(server, 5);
  ASSERT_TRUE(meta.ok()) << meta.error();
  EXPECT_EQ(**meta, Json({{"gameId", 5}}));
  auto games = history(server, 1);
  ASSERT_TRUE(games.ok()) << games.error();
  EXPECT_EQ(*games, std::vector<Json>{Json(1)});
  // There are exactly two requests, so neither read needed a retry to get through the TLS setup.
  EXPECT_EQ(server.request_count(), 2u);
}

// A client that takes the request and never answers: both reads end with the time-out.
TEST_F(LcuReads, ReadsOfASilentClientTimeOut) {
  // 300 ms is far shorter than the routes' one-hour delay, so both reads must end with the timeout
  // error instead of an answer.
  testing::set_read_timeout(300ms);
  HttpServer server;
  server.route(history_path(), Reply{200, "{}", {}, 1h});
  server.route("/lol-replays/v1/metadata/1", Reply{200, "{}", {}, 1h});
  use_mock(server);
  auto games = history(server, 20);
  ASSERT_FALSE(games.ok());
  EXPECT_NE(games.error().find("timed out"), std::string::npos) << games.error();
  auto meta = metadata(server, 1);
  ASSERT_FALSE(meta.ok());
  EXPECT_NE(meta.error().find("timed out"), std::string::npos) << meta.error();
}

// The same with the shipped bound: a silent client ends the read (after 8 s) instead of
// holding the sync for good.
TEST_F(LcuReads, TheShippedBoundEndsASilentRead) {
  // No set_read_timeout call is made here, so this read runs under the shipped bound.
  HttpServer server;
  server.route(history_path(), Reply{200, "{}", {}, 1h});
  use_mock(server);
  auto games = history(server, 20);
  ASSERT_FALSE(games.ok());
  EXPECT_NE(games.error().find("timed out"), std::string::npos) << games.error();
}

}  // namespace
}  // namespace zc::lcu
