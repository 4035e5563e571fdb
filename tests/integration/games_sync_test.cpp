// `games_sync` through the dispatcher against the mock client and the fake service, with
// the real champion summary.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/temp_env.h"
#include "sync/candidates.h"

namespace zc::test {
namespace {

// Milliseconds in a day. gameCreation below is set relative to sync::now_unix_ms(), so ages use
// the same unit.
constexpr std::int64_t DAY = 86'400'000;

// A custom-game history entry, by default on queue 0, created one day ago, on platform AB1. In the
// first test, entries built this way on queue 0 or 2410 count as custom games, while one on queue
// 2450 aged eight days does not.
Json game_entry(std::uint64_t id, Json queue = 0, std::int64_t age = DAY, std::string platform = "AB1") {
  return Json{{"gameId", id}, {"queueId", queue}, {"gameCreation", sync::now_unix_ms() - age},
              {"platformId", platform}, {"gameType", "CUSTOM_GAME"}};
}

// A matchmade entry (queue 420, MATCHED_GAME). It never becomes a candidate id, but its queue
// still appears in the seen statistics.
Json ranked(std::uint64_t id) {
  return Json{{"gameId", id}, {"queueId", 420}, {"gameCreation", sync::now_unix_ms() - DAY},
              {"platformId", "AB1"}, {"gameType", "MATCHED_GAME"}};
}

// A record with three kinds of participant: one with puuid and name already set, one with both
// empty, and one with a name but no puuid. Only the last two are looked up by summonerId.
Json record(std::uint64_t id) {
  return Json{{"gameId", id},
              {"participantIdentities",
               {{{"participantId", 1}, {"player", {{"puuid", "named"}, {"gameName", "Named"}, {"summonerId", 1}}}},
                {{"participantId", 2}, {"player", {{"puuid", ""}, {"gameName", ""}, {"summonerId", 11}}}},
                {{"participantId", 3}, {"player", {{"gameName", "Bar"}, {"summonerId", 22}}}}}}};
}

// Each test gets its own app-data folder, fake service and mock client. The session signed in
// during SetUp is what the service later sees as the bearer token.
struct GamesSync : ::testing::Test {
  TempAppData appdata;
  FakeService service;
  MockClient client;
  void SetUp() override {
    sign_in("sess-g");
    // Champion names come from the client's summary asset, which is served from a fixture.
    client.route("/lol-game-data/assets/v1/champion-summary.json", Reply{200, fixture("lcu/champion-summary.json"), {}});
    // The name lookup answers for summoner ids 22 and 11 only. Id 11 also carries a displayName,
    // which the first test expects copied into the game.
    client.route("/lol-summoner/v2/summoners",
                 Reply::json({{{"summonerId", 22}, {"puuid", "p22"}, {"gameName", "Other"}, {"tagLine", "T22"}},
                              {{"summonerId", 11}, {"puuid", "p11"}, {"gameName", "Foo"}, {"tagLine", "T11"},
                               {"displayName", "Foo#T11"}}}));
    // game_seen succeeds by default; tests that check refusals replace this handler.
    service.on("game_seen", Reply::json(Json::object()));
  }
  // Runs the command through the dispatcher, as the app would, with the player's puuid.
  Answer run(const std::string& puuid = PLAYER_PUUID) { return call_command("games_sync", {{"puuid", puuid}}); }
  // The whole log file, or empty when no line was ever written.
  std::string log() { return read_text(appdata.folder() / "connector.log").value_or(""); }
  std::vector<std::string> log_messages() { return test::log_messages(appdata.folder()); }
};

TEST_F(GamesSync, WantedGamesAreReadFilledAndPosted) {
  // Custom games 1, 3 and 4 are candidates; ranked game 2 and the old queue-2450 entry 5 are not.
  // All five queues still go into the seen counts.
  client.history(PLAYER_PUUID, {game_entry(1), ranked(2), game_entry(3, 2410), game_entry(4), game_entry(5, 2450, 8 * DAY)});
  client.route("/lol-match-history/v1/games/1", Reply::json(record(1)));
  client.route("/lol-match-history/v1/games/3", Reply::json(record(3)));
  // Game 4 has no record in the client, so it is logged and skipped without a game_seen call.
  client.route("/lol-match-history/v1/games/4", Reply{404, "{}", {}});
  // The wanted list mixes a duplicate, an id the client does not hold and a non-string. The log
  // counts the five strings, and AB1_1 is sent only once.
  service.on("games_wanted", Reply::json({{"wanted", {"AB1_1", "AB1_3", "AB1_4", "AB1_1", "XX_9", 7}}}));
  // Only game 3 is refused, with a 300-character body, so the log shows the refusal text cut to
  // 200 characters.
  service.on("game_seen", [](const RecordedRequest& r) {
    return Json::parse(r.body)["game"]["gameId"] == 3 ? Reply{503, std::string(300, 'e'), {}} : Reply::json({});
  });
  auto a = run();
  ASSERT_TRUE(a.ok) << a.text;
  // The answer counts games the service accepted: game 1 only, since 3 was refused and 4 was never
  // read.
  EXPECT_EQ(a.text, "1");

  EXPECT_EQ(service.endpoints(), (std::vector<std::string>{"games_wanted", "game_seen", "game_seen"}));
  auto wanted = service.requests_for("games_wanted")[0];
  EXPECT_EQ(wanted.method, "POST");
  EXPECT_EQ(wanted.header("Authorization"), "Bearer sess-g");
  // Candidate ids join platformId and gameId with an underscore. The queues list every history
  // entry, in history order.
  EXPECT_EQ(wanted.body, R"({"ids":["AB1_1","AB1_3","AB1_4"],"seen":{"games":5,"queues":[0,420,2410,0,2450]}})");

  auto seen = service.requests_for("game_seen")[0];
  auto body = Json::parse(seen.body);
  // Re-serialising the parsed body compactly with sorted keys must reproduce it byte for byte.
  EXPECT_EQ(seen.body, write_compact(body)) << "keys sorted at every depth";
  EXPECT_EQ(body.size(), 2u);
  // Champion keys are ids written as strings, mapped to names from the summary; the map must carry
  // no -1 key.
  EXPECT_EQ(body["champions"]["266"], "Aatrox");
  EXPECT_FALSE(body["champions"].contains("-1"));
  const auto& players = body["game"]["participantIdentities"];
  // A participant whose puuid and name are already set is left exactly as it was.
  EXPECT_EQ(players[0]["player"], Json({{"puuid", "named"}, {"gameName", "Named"}, {"summonerId", 1}}));
  // Empty fields are filled from the lookup of summonerId 11, displayName included.
  EXPECT_EQ(players[1]["player"]["puuid"], "p11");
  EXPECT_EQ(players[1]["player"]["gameName"], "Foo");
  EXPECT_EQ(players[1]["player"]["displayName"], "Foo#T11");
  // Participant 3 only gains the missing puuid; its existing gameName Bar wins over the lookup's
  // Other.
  EXPECT_EQ(players[2]["player"]["gameName"], "Bar");
  EXPECT_EQ(players[2]["player"]["puuid"], "p22");

  auto lookups = client.requests_to("/lol-summoner/v2/summoners");
  // There is one lookup per game read (games 1 and 3), while the summary is fetched once per run.
  ASSERT_EQ(lookups.size(), 2u);
  // The ids go as a percent-encoded JSON array of just the summonerIds that need names, 11 and 22;
  // participant 1 is not asked for.
  EXPECT_EQ(lookups[0].target, "/lol-summoner/v2/summoners?ids=%5B11%2C22%5D");
  EXPECT_EQ(client.requests_to("/lol-game-data/assets/v1/champion-summary.json").size(), 1u);
  // endIndex 29 asks for the last 30 games, indexes 0 to 29.
  EXPECT_EQ(client.requests_to("/lol-match-history/v1/products/lol/me-puuid/matches")[0].query, "begIndex=0&endIndex=29");
  // Every request to the client carries the mock's expected credentials.
  for (const auto& r : client.requests()) EXPECT_EQ(r.header("Authorization"), client.expected_auth()) << r.path;

  // The first line counts candidates against wanted strings; each wanted candidate then gets one
  // line, by outcome.
  EXPECT_EQ(log_messages(), (std::vector<std::string>{
                                "custom games in the client: 3, wanted: 5",
                                "custom game sent: AB1_1",
                                "custom game AB1_3 refused: 503 " + std::string(200, 'e'),
                                "custom game AB1_4: the client gave no game",
                            }));
}

TEST_F(GamesSync, HistoryWithoutCandidates) {
  Json games = Json::array();
  // Thirty ranked games fill the whole history window, leaving no candidate.
  for (int i = 0; i < 30; ++i) games.push_back(ranked(100 + i));
  client.history(PLAYER_PUUID, games.get<std::vector<Json>>());
  // Even with no candidates, the seen statistics are posted. The 500 answer is neither logged nor
  // changes the answer.
  service.on("games_wanted", Reply{500, "", {}});
  EXPECT_EQ(run().text, "0");
  auto body = Json::parse(service.requests_for("games_wanted")[0].body);
  EXPECT_EQ(body["ids"], Json::array());
  EXPECT_EQ(body["seen"]["games"], 30);
  EXPECT_EQ(body["seen"]["queues"].size(), 30u);
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"custom games: none in the client's last 30 games"}));
}

// What the reader refuses: broken text, nesting far past any real document (whose copy and
// write-out would overflow the stack), a number past the double range.
const std::vector<std::pair<const char*, std::string>> REFUSED_BODIES = {
    {"broken", "{broken"},
    {"nested 20,000 levels", R"({"games":{"games":[)" + std::string(20000, '[') + std::string(20000, ']') + "]}}"},
    {"a number past the double range", R"({"games":{"games":[{"gameId":1e400}]}})"},
};

// Each refused body makes the history read fail. The run still posts empty seen statistics,
// answers 0 and logs two lines.
TEST_F(GamesSync, FailedHistoryIsLoggedAndCountsAsNoGames) {
  service.on("games_wanted", Reply::json({{"wanted", Json::array()}}));
  for (const auto& [what, body] : REFUSED_BODIES) {
    SCOPED_TRACE(what);
    // The log and the recorded service requests are reset, so each body is judged on its own.
    std::filesystem::remove(appdata.folder() / "connector.log");
    service.clear();
    client.route("/lol-match-history/v1/products/lol/me-puuid/matches", Reply{200, body, {}});
    EXPECT_EQ(run().text, "0");
    ASSERT_EQ(service.requests_for("games_wanted").size(), 1u);
    EXPECT_EQ(service.requests_for("games_wanted")[0].body, R"({"ids":[],"seen":{"games":0,"queues":[]}})");
    auto lines = log_messages();
    ASSERT_EQ(lines.size(), 2u);
    // The first line must carry the reader's reason after the prefix, and that reason must not be
    // empty.
    EXPECT_TRUE(lines[0].starts_with("custom games: the client gave no history: ")) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("custom games: the client gave no history: ").size());
    EXPECT_EQ(lines[1], "custom games: none in the client's last 0 games");
  }
}

// A refused game record counts as a missing game. A refused champion summary only empties the
// champion map.
TEST_F(GamesSync, RefusedGameRecordIsNoGameAndRefusedSummaryNoNames) {
  client.history(PLAYER_PUUID, {game_entry(1)});
  service.on("games_wanted", Reply::json({{"wanted", {"AB1_1"}}}));
  for (const auto& [what, body] : REFUSED_BODIES) {
    SCOPED_TRACE(what);
    std::filesystem::remove(appdata.folder() / "connector.log");
    service.clear();
    client.route("/lol-match-history/v1/games/1", Reply{200, body, {}});
    EXPECT_EQ(run().text, "0");
    EXPECT_TRUE(service.requests_for("game_seen").empty());
    auto lines = log_messages();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "custom game AB1_1: the client gave no game");
  }
  // From here the record is good, so in each round only the summary is broken.
  client.route("/lol-match-history/v1/games/1", Reply::json(record(1)));
  for (const auto& [what, body] : REFUSED_BODIES) {
    SCOPED_TRACE(std::string("summary ") + what);
    service.clear();
    client.route("/lol-game-data/assets/v1/champion-summary.json", Reply{200, body, {}});
    EXPECT_EQ(run().text, "1") << "the game still goes out, without champion names";
    ASSERT_EQ(service.requests_for("game_seen").size(), 1u);
    EXPECT_EQ(Json::parse(service.requests_for("game_seen")[0].body)["champions"], Json::object());
  }
}

// Neither a failed nor an odd games_wanted answer ever leads to reading or posting a game.
TEST_F(GamesSync, WantedReplies) {
  client.history(PLAYER_PUUID, {game_entry(1)});
  client.route("/lol-match-history/v1/games/1", Reply::json(record(1)));
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
    const char* answer;
    const char* log;  // "": no line
  };
  // A 500 is quietly taken as nothing wanted. A non-JSON reply or a dropped connection fails the
  // command. An object with unmatched ids counts only its strings, and a top-level array reads as
  // wanted: 0.
  const Case cases[] = {
      {"500", Reply{500, "{}", {}}, true, "0", ""},
      {"not JSON", Reply{200, "<html>", {}}, false, "*", ""},
      {"one unknown key and a number", Reply::json({{"wanted", {"XX_1", 5}}}), true, "0",
       "custom games in the client: 1, wanted: 1"},
      {"not an object", Reply::json(Json::array({"AB1_1"})), true, "0", "custom games in the client: 1, wanted: 0"},
      {"dropped", Reply{200, "", {}, std::chrono::milliseconds(0), true}, false, "*", ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(appdata.folder() / "connector.log");
    service.clear();
    service.on("games_wanted", c.reply);
    auto a = run();
    EXPECT_EQ(a.ok, c.ok) << c.what;
    // "*" accepts any non-empty answer, since the error wording is not fixed here.
    if (std::string(c.answer) == "*") { EXPECT_FALSE(a.text.empty()) << c.what; }
    else EXPECT_EQ(a.text, c.answer) << c.what;
    // An empty expectation means no log text at all, so not even the count line may be written.
    if (*c.log) {
      EXPECT_EQ(log_messages(), (std::vector<std::string>{c.log})) << c.what;
    } else {
      EXPECT_EQ(log(), "") << c.what;
    }
    EXPECT_TRUE(service.requests_for("game_seen").empty()) << c.what;
  }
  // No game record is read in any case, because nothing wanted matches a game the client holds.
  EXPECT_TRUE(client.requests_to("/lol-match-history/v1/games/1").empty());
}

// A failed summary and a lookup answer that is not an array are not logged. The game still goes
// out, with no champions.
TEST_F(GamesSync, SummaryAndNameLookupFailuresAreSilent) {
  client.history(PLAYER_PUUID, {game_entry(1)});
  client.route("/lol-match-history/v1/games/1", Reply::json(record(1)));
  client.route("/lol-game-data/assets/v1/champion-summary.json", Reply{500, "", {}});
  client.route("/lol-summoner/v2/summoners", Reply{200, "{\"not\":\"an array\"}", {}});
  service.on("games_wanted", Reply::json({{"wanted", {"AB1_1"}}}));
  EXPECT_EQ(run().text, "1");
  auto body = Json::parse(service.requests_for("game_seen")[0].body);
  EXPECT_EQ(body["champions"], Json::object());
  // Equal to the unfilled record: no participant gained a puuid or a name.
  EXPECT_EQ(body["game"], record(1));
}

TEST_F(GamesSync, NoClientEmptyPuuidAndSignedOut) {
  // Without session.json the player is signed out.
  std::filesystem::remove(appdata.folder() / "session.json");
  // Signed out with an empty puuid: the device is registered, then nothing else.
  EXPECT_EQ(run("").text, "0");
  EXPECT_EQ(service.endpoints(), (std::vector<std::string>{"device"}));
  {
    // Unsetting this variable takes away the mock client. The run finds no client, answers 0, and
    // makes no service call and no client request.
    ScopedEnv no_mock("ZOBRIN_MOCK_LCU", std::nullopt);
    EXPECT_EQ(run().text, "0");
  }
  // There is still a single device call, so the first run's registration is not repeated.
  EXPECT_EQ(service.endpoints(), (std::vector<std::string>{"device"}));
  EXPECT_TRUE(client.requests().empty());
  // With device.json removed, registration runs again, and the 403's error text becomes the
  // command's answer.
  service.on_device(Reply::json({{"error", "blocked"}}, 403));
  std::filesystem::remove(appdata.folder() / "device.json");
  EXPECT_EQ(run().text, "blocked");
}

// A dropped connection is logged as not sent, with its reason. A 400 is logged as refused, with
// the body cut. Neither counts as sent.
TEST_F(GamesSync, GameSeenNotSentIsLogged) {
  client.history(PLAYER_PUUID, {game_entry(1), game_entry(2)});
  client.route("/lol-match-history/v1/games/1", Reply::json(record(1)));
  // A record with no participantIdentities is still sent.
  client.route("/lol-match-history/v1/games/2", Reply::json({{"gameId", 2}}));
  service.on("games_wanted", Reply::json({{"wanted", {"AB1_1", "AB1_2"}}}));
  service.on("game_seen", [](const RecordedRequest& r) {
    if (Json::parse(r.body)["game"]["gameId"] == 1) return Reply{200, "", {}, std::chrono::milliseconds(0), true};
    // A refusal of multi-byte characters is cut after 200 characters, never inside one.
    std::string body;
    // 250 two-byte characters make 500 bytes; the log keeps 200 characters, which is 400 bytes.
    for (int i = 0; i < 250; ++i) body += "\xC3\xA9";
    return Reply{400, body, {}};
  });
  EXPECT_EQ(run().text, "0");
  auto lines = log_messages();
  // The first line, the candidate count, is not checked here.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[1].starts_with("custom game AB1_1 not sent: ")) << lines[1];
  std::string cut;
  for (int i = 0; i < 200; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(lines[2], "custom game AB1_2 refused: 400 " + cut);
}

}  // namespace
}  // namespace zc::test
