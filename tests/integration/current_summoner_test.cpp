// `get_current_summoner` through the dispatcher against the mock client.
#include <gtest/gtest.h>

#include "support/call_command.h"
#include "support/mock_client.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

// ME and CHAT are the two routes the command reads. The cases below show that chat is read only
// after the summoner reply gives a puuid, so a failed summoner reply never reaches chat.
const char* ME = "/lol-summoner/v1/current-summoner";
const char* CHAT = "/lol-chat/v1/me";
// CUT stands for the "cut off" replies. The tests only require that the command fails with some
// non-empty text.
const Reply CUT{200, "", {}, std::chrono::milliseconds(0), true};

// One mock client serves every case. Chat stays fixed while each case routes its own summoner
// reply, so the cases differ only in that reply.
TEST(CurrentSummoner, SummonerReplies) {
  MockClient client;
  client.route(CHAT, Reply::json({{"gameName", "Name"}, {"gameTag", "TAG"}}));
  struct Case {
    const char* what;
    Reply me;
    // "*" accepts any non-empty error text, for failures whose wording the test does not pin down.
    const char* answer;  // ok answer, or the error text ("*" for any non-empty text)
    bool ok;
    bool chat_read;
  };
  // From these cases, summoner_level keeps only a plain non-negative integer. For example, 30
  // stays 30, but 30.0, 3e1, -1, "30" or a missing field all give 0. A puuid that is empty, not a
  // string or missing, an array body, or a 404 all give "Could not detect summoner".
  const Case cases[] = {
      {"level 30", Reply{200, R"({"puuid":"p-1","summonerLevel":30})", {}},
       R"({"game_name":"Name","puuid":"p-1","summoner_level":30,"tag_line":"TAG"})", true, true},
      {"level 30.0", Reply{200, R"({"puuid":"p-1","summonerLevel":30.0})", {}},
       R"({"game_name":"Name","puuid":"p-1","summoner_level":0,"tag_line":"TAG"})", true, true},
      {"level -1", Reply{200, R"({"puuid":"p-1","summonerLevel":-1})", {}},
       R"({"game_name":"Name","puuid":"p-1","summoner_level":0,"tag_line":"TAG"})", true, true},
      {"level a text", Reply{200, R"({"puuid":"p-1","summonerLevel":"30"})", {}},
       R"({"game_name":"Name","puuid":"p-1","summoner_level":0,"tag_line":"TAG"})", true, true},
      {"level 3e1", Reply{200, R"({"puuid":"p-1","summonerLevel":3e1})", {}},
       R"({"game_name":"Name","puuid":"p-1","summoner_level":0,"tag_line":"TAG"})", true, true},
      {"level missing", Reply{200, R"({"puuid":"p-1"})", {}},
       R"({"game_name":"Name","puuid":"p-1","summoner_level":0,"tag_line":"TAG"})", true, true},
      {"puuid empty", Reply{200, R"({"puuid":""})", {}}, "Could not detect summoner", false, false},
      {"puuid a number", Reply{200, R"({"puuid":5})", {}}, "Could not detect summoner", false, false},
      {"puuid missing", Reply{200, R"({})", {}}, "Could not detect summoner", false, false},
      {"reply an array", Reply{200, R"(["p"])", {}}, "Could not detect summoner", false, false},
      {"status 404", Reply{404, R"({"puuid":"p"})", {}}, "Could not detect summoner", false, false},
      {"not JSON", Reply{200, "<html>", {}}, "*", false, false},
      {"cut off", CUT, "*", false, false},
  };
  for (const auto& c : cases) {
    // Clearing the recorded requests makes the CHAT count below cover only this case.
    client.server().clear_requests();
    client.route(ME, c.me);
    auto a = call_command("get_current_summoner");
    EXPECT_EQ(a.ok, c.ok) << c.what << ": " << a.text;
    if (std::string(c.answer) == "*") { EXPECT_FALSE(a.text.empty()) << c.what; }
    else EXPECT_EQ(a.text, c.answer) << c.what;
    EXPECT_EQ(client.requests_to(CHAT).size(), c.chat_read ? 1u : 0u) << c.what;
    // Every request the command made in this case, summoner and chat alike, must carry the mock
    // client's expected Authorization value.
    for (const auto& r : client.requests()) EXPECT_EQ(r.header("Authorization"), client.expected_auth());
  }
}

// These cases show that a chat reply that is a 404, not an object, or has non-string names still
// succeeds, with empty names. Only a chat body that is not JSON, or is cut off, fails the command.
TEST(CurrentSummoner, ChatReplies) {
  MockClient client;
  client.route(ME, Reply::json({{"puuid", "p-2"}, {"summonerLevel", 7}}));
  struct Case {
    const char* what;
    Reply chat;
    bool ok;
    // For example, "Alt|AT" expects game_name "Alt" and tag_line "AT", and "|" expects both to be
    // empty.
    const char* names;  // "game_name|tag_line"
  };
  const Case cases[] = {
      {"404", Reply{404, "{}", {}}, true, "|"},
      {"gameName null, game_name text", Reply{200, R"({"gameName":null,"game_name":"Alt","gameTag":"T"})", {}}, true, "|T"},
      {"only snake_case", Reply{200, R"({"game_name":"Alt","game_tag":"AT"})", {}}, true, "Alt|AT"},
      {"numbers", Reply{200, R"({"gameName":1,"gameTag":2})", {}}, true, "|"},
      {"not an object", Reply{200, R"("x")", {}}, true, "|"},
      {"not JSON", Reply{200, "nope", {}}, false, ""},
      {"cut off", CUT, false, ""},
  };
  for (const auto& c : cases) {
    client.route(CHAT, c.chat);
    auto a = call_command("get_current_summoner");
    EXPECT_EQ(a.ok, c.ok) << c.what << ": " << a.text;
    if (!c.ok) { EXPECT_FALSE(a.text.empty()); continue; }
    auto v = Json::parse(a.text);
    std::string names = c.names;
    auto bar = names.find('|');
    EXPECT_EQ(v["game_name"], names.substr(0, bar)) << c.what;
    EXPECT_EQ(v["tag_line"], names.substr(bar + 1)) << c.what;
    // The level always comes from the summoner route's 7, whatever the chat reply is.
    EXPECT_EQ(v["summoner_level"], 7);
  }
}

TEST(CurrentSummoner, NoClientMakesNoRequest) {
  // With the variable unset for this scope, the command finds no client and answers the fixed
  // text.
  ScopedEnv no_mock("ZOBRIN_MOCK_LCU", std::nullopt);
  auto a = call_command("get_current_summoner");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "League client not running");
}

TEST(CurrentSummoner, HugeReplyIsRead) {
  MockClient client;
  // The reply carries 8 MiB of padding, and its puuid must still come through.
  std::string big(8 * 1024 * 1024, 'x');
  client.route(ME, Reply::json({{"puuid", "p-3"}, {"padding", big}}));
  client.route(CHAT, Reply::json({{"gameName", "N"}, {"gameTag", "T"}}));
  auto v = ok_value(call_command("get_current_summoner"));
  EXPECT_EQ(v["puuid"], "p-3");
}

}  // namespace
}  // namespace zc::test

namespace zc::test {
namespace {

// A client that accepts the request and never answers: the read gives up at its bound.
TEST(CurrentSummoner, SilentClientEndsAtTheReadBound) {
  MockClient client;
  // The 45000 ms on this reply outlasts the read bound, so the answer is an error naming a timeout
  // after 30.
  client.route(ME, Reply{200, R"({"puuid":"late"})", {}, std::chrono::milliseconds(45000)});
  auto a = call_command("get_current_summoner");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("timed out after 30"), std::string::npos) << a.text;
}

}  // namespace
}  // namespace zc::test
