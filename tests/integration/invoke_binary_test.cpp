// The seven commands through the built zobrin-invoke program, against the mock client and
// the fake service: what a black-box user of the program sees.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/temp_env.h"
#include "sync/candidates.h"

namespace zc::test {
namespace {

TEST(InvokeBinary, SevenCommandsAgainstThePeers) {
  TempAppData appdata;
  FakeService service;
  MockClient client;
  TempDir scratch;
  // The peers give each of the seven commands what it reads: a summoner and chat identity, a
  // champion select session from a fixture, and one game 5 created a second ago. That game's
  // replay is in watch state with 5000 bytes, and the service answers that it wants AB1_5.
  client.route("/lol-summoner/v1/current-summoner", Reply::json({{"puuid", "p-9"}, {"summonerLevel", 12}}));
  client.route("/lol-chat/v1/me", Reply::json({{"gameName", "Nine"}, {"gameTag", "N9"}}));
  client.phase("ChampSelect");
  std::string cs = fixture("lcu/cs-custom-finalization.json");
  client.route("/lol-champ-select/v1/session", Reply{200, cs, {}});
  Json game{{"gameId", 5}, {"queueId", 0}, {"gameCreation", sync::now_unix_ms() - 1000},
            {"platformId", "AB1"}, {"gameType", "CUSTOM_GAME"}};
  client.history("p-9", {game});
  client.route("/lol-match-history/v1/games/5", Reply::json(game));
  client.replay_states(5, {"watch"});
  client.write_replay("AB1_5", replay_bytes(5000));
  service.on("link_account", Reply::json({{"ok", true}}));
  service.on("games_wanted", Reply::json({{"wanted", {"AB1_5"}}}));
  service.on("game_seen", Reply::json(Json::object()));
  service.on("replay_wanted", Reply::json({{"wanted", {"AB1_5"}}}));
  service.on("replay_put", Reply::json({{"success", true}}));

  auto one = [](const std::string& name, const std::string& args = "") {
    // Arguments are wrapped in single quotes for the shell and left out when empty; the tool's one
    // output line is parsed as JSON.
    std::string line = run_invoke_tool(name + (args.empty() ? "" : " '" + args + "'"));
    return Json::parse(line);
  };
  EXPECT_EQ(one("get_current_summoner"),
            Json::parse(R"({"ok":{"game_name":"Nine","puuid":"p-9","summoner_level":12,"tag_line":"N9"}})"));
  auto state = one("get_game_state");
  // The session comes back unchanged under data, and champ_select_phase is read from that same
  // fixture.
  EXPECT_EQ(state["ok"]["data"], Json::parse(cs));
  EXPECT_EQ(state["ok"]["champ_select_phase"], "FINALIZATION");
  EXPECT_EQ(one("link_account", R"({"puuid":"p-9","gameName":"Nine","tagLine":"N9","summonerLevel":12,"gamePhase":"ChampSelect","requiresCode":false})"),
            Json::parse(R"({"ok":{"ok":true}})"));
  EXPECT_EQ(one("games_sync", R"({"puuid":"p-9"})"), Json::parse(R"({"ok":1})"));
  EXPECT_EQ(one("replays_sync", R"({"puuid":"p-9","enabled":true})"), Json::parse(R"({"ok":1})"));
  EXPECT_EQ(one("rank_past_sync", R"({"extra":[]})"), Json::parse(R"({"ok":0})")) << "signed out";
  // Signed out all along: one registration, then the device token everywhere.
  EXPECT_EQ(service.requests_for("device").size(), 1u);
  // Every request other than the one registration must carry the device token, whichever command
  // sent it.
  for (const auto& r : service.requests()) {
    if (endpoint_of(r) != "device") { EXPECT_EQ(r.header("Authorization"), "Bearer device-token-1") << r.target; }
  }

  // Several calls at once from one script, answered in completion order.
  write_text(scratch.path() / "calls", "get_game_state {}\nget_current_summoner {}\nget_game_state {}\n");
  std::string out = run_invoke_tool("--script " + (scratch.path() / "calls").string());
  int lines = 0;
  // Walks the output line by line. pos moves just past each newline, and the last newline's find +
  // 1 equals out.size(), which ends the loop.
  for (std::size_t pos = 0; pos < out.size(); pos = out.find('\n', pos) + 1) {
    auto v = Json::parse(out.substr(pos, out.find('\n', pos) - pos));
    EXPECT_TRUE(v.contains("ok")) << v.dump();
    ++lines;
  }
  // The completion order is not fixed, so each line is checked only for an ok answer, and the line
  // count against the three calls.
  EXPECT_EQ(lines, 3);
}

TEST(InvokeBinary, NoClientAnswersTheFixedTexts) {
  TempAppData appdata;
  // With the variable removed, both client commands answer the fixed not-running error as one JSON
  // line.
  ScopedEnv no_mock("ZOBRIN_MOCK_LCU", std::nullopt);
  EXPECT_EQ(run_invoke_tool("get_game_state"), "{\"err\":\"League client not running\"}\n");
  EXPECT_EQ(run_invoke_tool("get_current_summoner"), "{\"err\":\"League client not running\"}\n");
}

// Arguments the reader refuses: its error is the answer, and the program ends normally.
TEST(InvokeBinary, ArgumentsThatAreNotJsonAnswerTheReadersError) {
  TempAppData appdata;
  // 20000 brackets deep, far past the 512 levels the reader allows.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  struct Case {
    std::string args;
    std::string error_part;
  };
  const Case cases[] = {
      {R"({"message":1e400})", "number overflow"},
      {"{\"message\":" + deep + "}", "nesting deeper than 512 levels"},
      {R"({"message":)", "parse error"},
  };
  for (const auto& c : cases) {
    // echo appends the program's exit status after its answer line, so one run shows both the
    // reader's error and that the program still exits 0.
    std::string out = run_invoke_tool("relay_send '" + c.args + "'; echo \"exit $?\"");
    auto nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    auto line = Json::parse(out.substr(0, nl));
    ASSERT_TRUE(line.contains("err")) << out;
    EXPECT_NE(line["err"].get<std::string>().find(c.error_part), std::string::npos) << line;
    EXPECT_EQ(out.substr(nl + 1), "exit 0\n");
  }
}

}  // namespace
}  // namespace zc::test
