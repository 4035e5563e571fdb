// `get_game_state` through the dispatcher against the mock client, the game's live data
// on port 2999 and the fake service's rehearsal check.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

// The client routes for the champion-select session and the gameflow phase, which the tests
// override per case.
const char* CS = "/lol-champ-select/v1/session";
const char* FLOW = "/lol-gameflow/v1/gameflow-phase";

// ask() sends get_game_state through the dispatcher. rehearsal_active() makes the fake service
// report an active rehearsal in champion select, with a name and a tag line.
struct GameState : ::testing::Test {
  TempAppData appdata;
  FakeService service;
  MockClient client;
  Answer ask() { return call_command("get_game_state"); }
  void rehearsal_active() {
    service.on("rehearsal_active", Reply::json({{"active", true}, {"phase", "champselect"},
                                                {"game_name", "Rehearser"}, {"tag_line", "EUW"}}));
  }
};

// This is the answer whenever the phase counts as idle for a signed-in user. rehearsal_phase
// copies the service's "phase", and keys appear in ascending order.
constexpr const char* REHEARSAL =
    R"({"game_name":"Rehearser","phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":"EUW"})";

// Idle means "None", "Unknown", "idle", an empty phase, or a failed gameflow read, once
// surrounding white space and quotes are gone. A space inside the quotes is kept, and case
// matters. Only a signed-in idle phase asks the service. Signed out, a failed read answers
// "Unknown", and invalid UTF-8 becomes U+FFFD.
TEST_F(GameState, GameflowBodiesAndIdlePhases) {
  struct Case {
    const char* what;
    Reply flow;
    bool signed_in;
    const char* answer;
    std::size_t service_calls;
  };
  const Case cases[] = {
      {"Lobby, signed in", Reply::json("Lobby"), true, R"({"detail":null,"phase":"Lobby"})", 0},
      {"quoted space None is not idle", Reply{200, "\" None\"", {}}, true, R"({"detail":null,"phase":" None"})", 0},
      {"None signed out", Reply::json("None"), false, R"({"detail":null,"phase":"None"})", 0},
      {"None signed in, rehearsal", Reply::json("None"), true, REHEARSAL, 1},
      {"idle signed in, rehearsal", Reply{200, "\"\"idle\"\"\n", {}}, true, REHEARSAL, 1},
      {"empty phase signed in", Reply{200, " \r\n", {}}, true, REHEARSAL, 1},
      {"gameflow 404 signed out", Reply{404, "{}", {}}, false, R"({"detail":null,"phase":"Unknown"})", 0},
      {"gameflow 404 signed in", Reply{404, "not json", {}}, true, REHEARSAL, 1},
      {"Unknown from the client", Reply::json("Unknown"), true, REHEARSAL, 1},
      {"case matters: none", Reply::json("none"), true, R"({"detail":null,"phase":"none"})", 0},
      {"invalid UTF-8", Reply{200, "\"Lob\xff" "by\"", {}}, false, "{\"detail\":null,\"phase\":\"Lob\xEF\xBF\xBD" "by\"}", 0},
  };
  // The handler is set once, so service.clear() in the loop must leave it in place: later cases
  // still expect the rehearsal answer.
  rehearsal_active();
  for (const auto& c : cases) {
    // Removing session.json signs out; sign_in() writes it again for the signed-in cases.
    std::filesystem::remove(appdata.folder() / "session.json");
    if (c.signed_in) sign_in();
    service.clear();
    client.route(FLOW, c.flow);
    auto a = ask();
    ASSERT_TRUE(a.ok) << c.what << ": " << a.text;
    EXPECT_EQ(a.text, c.answer) << c.what;
    EXPECT_EQ(service.requests_for("rehearsal_active").size(), c.service_calls) << c.what;
  }
}

// Each "cs-" fixture must come back whole as "data", with champ_select_phase taken from
// timer.phase and exactly three keys. At least ten fixtures have to be present.
TEST_F(GameState, ChampionSelectPassesTheRealSessionThroughSorted) {
  client.phase("ChampSelect");
  int seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(fixtures_dir() / "lcu")) {
    auto name = e.path().filename().string();
    if (!name.starts_with("cs-")) continue;
    ++seen;
    std::string text = fixture("lcu/" + name);
    client.route(CS, Reply{200, text, {{"Content-Type", "application/json"}}});
    auto a = ask();
    ASSERT_TRUE(a.ok) << name << ": " << a.text;
    auto v = Json::parse(a.text);
    auto session = Json::parse(text);
    EXPECT_EQ(v["data"], session) << name;
    EXPECT_EQ(v["phase"], "ChampSelect");
    EXPECT_EQ(v["champ_select_phase"], session["timer"]["phase"]) << name;
    // Keys in ascending order at every depth: the answer is its own sorted rewrite.
    EXPECT_EQ(a.text, write_compact(v)) << name;
    EXPECT_EQ(v.size(), 3u);
  }
  EXPECT_GE(seen, 10);
  // Both reads carry the client's Basic authorisation.
  for (const auto& r : client.requests()) EXPECT_EQ(r.header("Authorization"), client.expected_auth()) << r.path;
}

// A missing timer phase, or one that is not text, becomes "UNKNOWN", while an empty text is kept.
// A 404 session falls back to no detail. An unreadable or dropped body is an error; the empty
// expected part matches any error text.
TEST_F(GameState, ChampionSelectEdgeCases) {
  struct Case {
    const char* what;
    Reply session;
    bool ok;
    const char* answer;  // for ok; for errors a part of the text
  };
  const Case cases[] = {
      {"no timer", Reply::json({{"a", 1}}), true, R"({"champ_select_phase":"UNKNOWN","data":{"a":1},"phase":"ChampSelect"})"},
      {"timer phase a number", Reply::json({{"timer", {{"phase", 3}}}}), true,
       R"({"champ_select_phase":"UNKNOWN","data":{"timer":{"phase":3}},"phase":"ChampSelect"})"},
      {"timer phase empty", Reply::json({{"timer", {{"phase", ""}}}}), true,
       R"({"champ_select_phase":"","data":{"timer":{"phase":""}},"phase":"ChampSelect"})"},
      {"session an array", Reply::json(Json::array({1})), true,
       R"({"champ_select_phase":"UNKNOWN","data":[1],"phase":"ChampSelect"})"},
      {"session 404", Reply{404, "{}", {}}, true, R"({"detail":null,"phase":"ChampSelect"})"},
      {"session not JSON", Reply{200, "{\"timer\": ", {}}, false, "parse error"},
      {"session cut off", Reply{200, "", {}, std::chrono::milliseconds(0), true}, false, ""},
  };
  sign_in();
  rehearsal_active();
  client.route(FLOW, Reply{200, "\"ChampSelect\"\n", {}});
  for (const auto& c : cases) {
    client.route(CS, c.session);
    auto a = ask();
    EXPECT_EQ(a.ok, c.ok) << c.what << ": " << a.text;
    if (c.ok) { EXPECT_EQ(a.text, c.answer) << c.what; }
    else { EXPECT_NE(a.text.find(c.answer), std::string::npos) << c.what << ": " << a.text; EXPECT_FALSE(a.text.empty()); }
  }
  // Champion select is never idle, so the service is not consulted.
  EXPECT_TRUE(service.requests_for("rehearsal_active").empty());
}

// Live data is read without the client's authorisation, and the fixtures come back whole as
// "data". Every kind of failed read gives the same answer as no listener.
TEST_F(GameState, LiveGameData) {
  client.phase("InProgress");
  sign_in();
  rehearsal_active();
  // Nothing listens on 2999.
  EXPECT_EQ(ask().text, R"({"detail":null,"phase":"InProgress"})");

  LiveGame live;
  for (const char* f : {"lcu/allgamedata-ranked_00.json", "lcu/allgamedata-practice_00.json"}) {
    auto text = fixture(f);
    live.data(Reply{200, text, {}});
    auto a = ask();
    ASSERT_TRUE(a.ok) << a.text;
    auto v = Json::parse(a.text);
    EXPECT_EQ(v["data"], Json::parse(text)) << f;
    EXPECT_EQ(a.text, write_compact(v));
  }
  for (const auto& r : live.server().requests()) EXPECT_FALSE(r.header("Authorization")) << "live data read without it";
  // Reader failures of every kind read as no data: a number past the double range, and
  // nesting far deeper than any real document (whose copy and write-out would overflow
  // the stack).
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  for (Reply bad : {Reply{500, "{}", {}}, Reply{200, "{cut", {}}, Reply{200, "", {}, std::chrono::milliseconds(0), true},
                    Reply{200, R"({"gameData":{"gameTime":1e400}})", {}}, Reply{200, deep, {}}}) {
    live.data(bad);
    EXPECT_EQ(ask().text, R"({"detail":null,"phase":"InProgress"})");
  }
  EXPECT_TRUE(service.requests_for("rehearsal_active").empty());
}

// In champion select the reader's limits are reported as errors instead: nesting beyond 512 levels
// and numbers that overflow.
TEST_F(GameState, ChampionSelectTheReaderRefusesIsTheReadersError) {
  client.phase("ChampSelect");
  struct Case {
    std::string body;
    std::string error_part;
  };
  const Case cases[] = {
      {std::string(20000, '[') + std::string(20000, ']'), "nesting deeper than 512 levels"},
      {R"({"timer":{"phase":"BAN_PICK"},"x":1e400})", "number overflow"},
  };
  for (const auto& c : cases) {
    client.route(CS, Reply{200, c.body, {}});
    auto a = ask();
    EXPECT_FALSE(a.ok) << a.text.substr(0, 200);
    EXPECT_NE(a.text.find(c.error_part), std::string::npos) << a.text.substr(0, 200);
  }
}

// A dropped gameflow connection is an error in itself and never reaches the idle branch or the
// rehearsal check.
TEST_F(GameState, GameflowFailureIsTheHttpClientsError) {
  sign_in();
  rehearsal_active();
  client.route(FLOW, Reply{200, "", {}, std::chrono::milliseconds(0), true});
  auto a = ask();
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.text.empty());
  EXPECT_TRUE(service.requests_for("rehearsal_active").empty());
}

// With ZOBRIN_MOCK_LCU unset there is no client. Only a signed-in, boolean-true "active" turns the
// answer into a rehearsal, with missing name and tag given as null and rehearsal_phase still
// "champselect".
TEST_F(GameState, RehearsalCheckWithoutAClient) {
  ScopedEnv no_mock("ZOBRIN_MOCK_LCU", std::nullopt);
  struct Case {
    const char* what;
    bool signed_in;
    std::optional<Reply> reply;
    const char* answer;  // null: "League client not running"
  };
  const Case cases[] = {
      {"signed out", false, Reply::json({{"active", true}}), nullptr},
      {"active, nothing else", true, Reply::json({{"active", true}}),
       R"({"game_name":null,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":null})"},
      {"active false", true, Reply::json({{"active", false}}), nullptr},
      {"active a text", true, Reply::json({{"active", "true"}}), nullptr},
      {"401", true, Reply::json({{"active", true}}, 401), nullptr},
      {"not JSON", true, Reply{200, "<html>", {}}, nullptr},
      {"dropped", true, Reply{200, "", {}, std::chrono::milliseconds(0), true}, nullptr},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(appdata.folder() / "session.json");
    // The token includes the case name, so the Bearer check ties each request to its own sign-in.
    if (c.signed_in) sign_in("tok-" + std::string(c.what));
    service.clear();
    if (c.reply) service.on("rehearsal_active", *c.reply);
    auto a = ask();
    if (c.answer) { EXPECT_TRUE(a.ok) << c.what; EXPECT_EQ(a.text, c.answer) << c.what; }
    else { EXPECT_FALSE(a.ok) << c.what; EXPECT_EQ(a.text, "League client not running") << c.what; }
    auto sent = service.requests_for("rehearsal_active");
    ASSERT_EQ(sent.size(), c.signed_in ? 1u : 0u) << c.what;
    if (c.signed_in) {
      EXPECT_EQ(sent[0].method, "GET");
      EXPECT_EQ(sent[0].query, "endpoint=rehearsal_active");
      EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-" + std::string(c.what));
      EXPECT_TRUE(sent[0].body.empty());
    }
  }
}

// The 7 s reply outlasts the 5 s bound, so the check ends as if no rehearsal were active.
TEST_F(GameState, RehearsalCheckGivesUpAfterFiveSeconds) {
  ScopedEnv no_mock("ZOBRIN_MOCK_LCU", std::nullopt);
  sign_in();
  service.on("rehearsal_active", Reply{200, R"({"active":true})", {}, std::chrono::milliseconds(7000)});
  auto a = ask();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "League client not running");
}

}  // namespace
}  // namespace zc::test
