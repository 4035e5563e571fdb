// `link_account` and `rank_past_sync` through the dispatcher against the fake service
// (and the mock client for the ranked statistics).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "main/dispatch.h"
#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/raw_server.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

Json link_args(std::uint64_t level = 30) {
  return Json{{"puuid", "p-1"}, {"gameName", "Näme"}, {"tagLine", "EUW"}, {"summonerLevel", level},
              {"gamePhase", "Lobby"}, {"requiresCode", true}};
}

struct LinkAccount : ::testing::Test {
  TempAppData appdata;
  FakeService service;
};

TEST_F(LinkAccount, SignedInSendsTheSortedBodyWithTheSessionToken) {
  sign_in("sess-1");
  service.on("link_account", Reply::json({{"linked", true}, {"z", {{"b", 1}, {"a", 2}}}}));
  auto a = call_command("link_account", link_args());
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"linked":true,"z":{"a":2,"b":1}})");
  auto sent = service.requests();
  ASSERT_EQ(sent.size(), 1u) << "no device registration while signed in";
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].query, "endpoint=link_account");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer sess-1");
  EXPECT_EQ(sent[0].body,
            R"({"game_name":"Näme","game_phase":"Lobby","puuid":"p-1","requires_code":true,"summoner_level":30,"tag_line":"EUW"})");
  EXPECT_FALSE(std::filesystem::exists(appdata.folder() / "device.json"));
}

TEST_F(LinkAccount, SignedOutUsesTheDeviceToken) {
  service.on("link_account", Reply::json(Json::object()));
  ASSERT_TRUE(call_command("link_account", link_args()).ok);
  ASSERT_TRUE(call_command("link_account", link_args()).ok);
  EXPECT_EQ(service.endpoints(), (std::vector<std::string>{"device", "link_account", "link_account"}));
  for (const auto& r : service.requests_for("link_account")) EXPECT_EQ(r.header("Authorization"), "Bearer device-token-1");
}

TEST_F(LinkAccount, RegistrationFailureEndsTheCommand) {
  service.on_device(Reply::json({{"nope", 1}}));
  auto a = call_command("link_account", link_args());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Could not register this device.");
  EXPECT_TRUE(service.requests_for("link_account").empty());
}

TEST_F(LinkAccount, Replies) {
  sign_in("");
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
    const char* text;  // "*": any non-empty error text
  };
  const Case cases[] = {
      {"401 JSON", Reply::json({{"error", "expired"}}, 401), false, "AUTH_EXPIRED"},
      {"401 empty", Reply{401, "", {}}, false, "*"},
      {"401 HTML", Reply{401, "<html>", {}}, false, "*"},
      {"500 JSON", Reply::json({{"error", "db"}}, 500), true, R"({"error":"db"})"},
      {"403 JSON", Reply::json(Json::array({1, 2}), 403), true, "[1,2]"},
      {"200 empty", Reply{200, "", {}}, false, "*"},
      {"200 a number", Reply{200, "7", {}}, true, "7"},
      {"dropped", Reply{200, "", {}, std::chrono::milliseconds(0), true}, false, "*"},
      {"nested 20,000 levels", Reply{200, std::string(20000, '[') + std::string(20000, ']'), {}}, false, "*"},
      {"401 nested 20,000 levels", Reply{401, std::string(20000, '{'), {}}, false, "*"},
      {"a number past the double range", Reply{200, R"({"n":1e400})", {}}, false, "*"},
  };
  for (const auto& c : cases) {
    service.on("link_account", c.reply);
    auto a = call_command("link_account", link_args());
    EXPECT_EQ(a.ok, c.ok) << c.what << ": " << a.text;
    if (std::string(c.text) == "*") { EXPECT_FALSE(a.text.empty()); EXPECT_NE(a.text, "AUTH_EXPIRED"); }
    else EXPECT_EQ(a.text, c.text) << c.what;
  }
  // "Bearer " and nothing after it; the server drops the trailing blank as HTTP says.
  for (const auto& r : service.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer");
}

TEST_F(LinkAccount, LevelsOutsideTheSignedRange) {
  sign_in();
  service.on("link_account", Reply::json(Json::object()));
  for (std::uint64_t level : {0ull, 18446744073709551615ull}) {
    service.clear();
    ASSERT_TRUE(call_command("link_account", link_args(level)).ok);
    EXPECT_EQ(Json::parse(service.requests()[0].body)["summoner_level"], level);
  }
}

struct RankPast : ::testing::Test {
  TempAppData appdata;
  FakeService service;
  MockClient client;
  Answer run(Json extra) { return call_command("rank_past_sync", {{"extra", std::move(extra)}}); }
  void stats_for(const std::string& puuid, Reply r) { client.route("/lol-ranked/v1/ranked-stats/" + puuid, std::move(r)); }
};

TEST_F(RankPast, SignedOutOrNoClientSendsNothing) {
  EXPECT_EQ(run({"p-1"}).text, "0");
  sign_in();
  {
    ScopedEnv no_mock("ZOBRIN_MOCK_LCU", std::nullopt);
    EXPECT_EQ(run({"p-1"}).text, "0");
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(client.requests().empty());
}

TEST_F(RankPast, WorkListStatsAndReports) {
  sign_in("sess-r");
  service.on("rank_past_wanted", Reply::json({{"puuids", {"a", 5, "b", "a", nullptr, "404"}}}));
  service.on("rank_past", [](const RecordedRequest& r) {
    return Json::parse(r.body)["puuid"] == "b" ? Reply{500, "", {}} : Reply::json(Json::object());
  });
  stats_for("a", Reply{200, R"({"queues":[{"tier":"GOLD","division":"I"}],"b":1,"a":2})", {}});
  stats_for("b", Reply::json({{"x", 1}}));
  stats_for("c", Reply::json({{"y", 1}}));
  stats_for("404", Reply{404, "{}", {}});
  stats_for("bad", Reply{200, "{", {}});
  auto a = run({"b", "", "c", "c", "bad"});
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "3");  // a twice and c; b refused; 404 and bad skipped
  std::vector<std::string> reads;
  for (const auto& r : client.requests()) {
    reads.push_back(r.path.substr(std::string("/lol-ranked/v1/ranked-stats/").size()));
    EXPECT_EQ(r.header("Authorization"), client.expected_auth());
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"a", "b", "a", "404", "c", "bad"}));
  auto posts = service.requests_for("rank_past");
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0].body, R"({"puuid":"a","stats":{"a":2,"b":1,"queues":[{"division":"I","tier":"GOLD"}]}})");
  for (const auto& r : service.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer sess-r");
  EXPECT_EQ(service.requests()[0].method, "GET");
}

TEST_F(RankPast, PuuidsFromTheServiceStayOnePathSegment) {
  sign_in();
  service.on("rank_past_wanted", Reply::json({{"puuids", {"../../lol-login/v1/session", "a b?c"}}}));
  service.on("rank_past", Reply::json(Json::object()));
  client.route("/lol-login/v1/session", Reply::json({{"secret", "s"}}));
  EXPECT_EQ(run(Json::array()).text, "0");
  auto reads = client.requests();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].target, "/lol-ranked/v1/ranked-stats/..%2F..%2Flol-login%2Fv1%2Fsession");
  EXPECT_EQ(reads[1].target, "/lol-ranked/v1/ranked-stats/a%20b%3Fc");
  EXPECT_TRUE(client.requests_to("/lol-login/v1/session").empty());
}

TEST_F(RankPast, AtMostTwentyPlayers) {
  sign_in();
  Json many = Json::array();
  for (int i = 0; i < 25; ++i) many.push_back("p" + std::to_string(i));
  service.on("rank_past_wanted", Reply::json({{"puuids", many}}));
  service.on("rank_past", Reply::json(Json::object()));
  EXPECT_EQ(run({"extra-1"}).text, "0");  // the client answers 404 for all
  EXPECT_EQ(client.requests().size(), 20u);
  for (const auto& r : client.requests()) EXPECT_EQ(r.path.find("extra-1"), std::string::npos);
}

TEST_F(RankPast, WantedReplies) {
  sign_in();
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {"403", Reply{403, "{}", {}}, true, "0"},
      {"500", Reply{500, "not json", {}}, true, "0"},
      {"not JSON", Reply{200, "<html>", {}}, false, "*"},
      {"empty lists", Reply::json({{"puuids", Json::array()}}), true, "0"},
      {"puuids not an array", Reply::json({{"puuids", "a"}}), true, "0"},
      {"dropped", Reply{200, "", {}, std::chrono::milliseconds(0), true}, false, "*"},
  };
  for (const auto& c : cases) {
    service.on("rank_past_wanted", c.reply);
    client.server().clear_requests();
    auto a = run(Json::array());
    EXPECT_EQ(a.ok, c.ok) << c.what;
    if (std::string(c.text) == "*") { EXPECT_FALSE(a.text.empty()); }
    else EXPECT_EQ(a.text, c.text) << c.what;
    EXPECT_TRUE(client.requests().empty()) << c.what;
  }
}

TEST_F(RankPast, SlowServiceEndsAfterEightSeconds) {
  sign_in();
  service.on("rank_past_wanted", Reply{200, R"({"puuids":[]})", {}, std::chrono::milliseconds(10000)});
  auto a = run(Json::array());
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.text.empty());
}

// Open TCP connections from this process's network namespace (each test has its own) to
// `port` on loopback: the client ends, in state ESTABLISHED.
std::size_t connections_to(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the header
  std::size_t n = 0;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", static_cast<unsigned>(port));
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "01" && remote.size() >= 5 && remote.substr(remote.size() - 5) == wanted) ++n;
  }
  return n;
}

// The page's heartbeat calls `link_account` every 3 s without waiting for the last call.
// Against a service that takes the connection and never answers, each call ends at its
// limit with the HTTP client's time-out text, so no more than 5 + 1 connections are ever
// open to it at once. (Before, every call held its connection for good.)
TEST(LinkAccountHungService, HeartbeatCallsHoldAtMostSixConnections) {
  TempAppData appdata;
  sign_in("sess-h");
  const std::uint16_t port = port_of_host(config::API_HOST);
  RawServer hung([](RawServer& server, int, const std::string&) { server.stall(); }, port);

  struct Answers {
    std::mutex m;
    std::vector<Answer> got;
  };
  auto answers = std::make_shared<Answers>();
  std::size_t most = 0;
  auto watch_for = [&](std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
      most = std::max(most, connections_to(port));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  // 11 calls over 30 s: past two whole limits, so the bound is reached and held.
  for (int i = 0; i <= 10; ++i) {
    Call c;
    c.name = "link_account";
    c.args = link_args();
    c.reply = [answers](Answer a) {
      std::lock_guard lock(answers->m);
      answers->got.push_back(std::move(a));
    };
    ASSERT_TRUE(invoke_handler(std::move(c)));
    watch_for(std::chrono::milliseconds(3000));
  }
  EXPECT_GE(most, 4u) << "the calls reached the service";
  EXPECT_LE(most, 6u) << "connections held at once";

  // The first call has answered with the time-out text, as device registration does.
  auto first_answer = [&]() -> std::optional<Answer> {
    std::lock_guard lock(answers->m);
    if (answers->got.empty()) return std::nullopt;
    return answers->got.front();
  };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!first_answer() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto a = first_answer();
  ASSERT_TRUE(a) << "no call ever ended";
  EXPECT_FALSE(a->ok);
  // libcurl's text for the whole-request limit: "Operation timed out after 15001 milliseconds
  // ...", or "Connection timed out after 14993 milliseconds" when the TLS handshake had not
  // finished by then.
  EXPECT_TRUE(a->text.find("timed out after 15") != std::string::npos ||
              a->text.find("timed out after 149") != std::string::npos)
      << a->text;

  // Every call ends at its limit; none is left running on the HTTP thread when the test ends.
  auto answered = [&] {
    std::lock_guard lock(answers->m);
    return answers->got.size();
  };
  deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered() < 11 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(answered(), 11u) << "every call ended";
}

}  // namespace
}  // namespace zc::test
