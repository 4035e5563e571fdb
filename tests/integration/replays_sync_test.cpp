// `replays_sync` through the dispatcher against the mock client (replay states, the
// download request, the folder with real files) and the fake service (parts, notes).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/temp_env.h"
#include "sync/candidates.h"
#include "sync/replay_upload.h"
#include "sync/replays.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;
// One mebibyte (1024 × 1024 bytes), for the 10 MiB case, which the table expects to need three
// parts.
constexpr std::size_t MiB = 1048576;

// A match-history entry for a custom game created an hour ago (3600000 ms before now) on platform
// "AB1"; queue 0 unless given, and NothingToDo passes 2410 for a game that must not lead to a
// "replay_wanted" request.
Json custom(std::uint64_t id, Json queue = 0) {
  return Json{{"gameId", id}, {"queueId", queue}, {"gameCreation", sync::now_unix_ms() - 3600000},
              {"platformId", "AB1"}, {"gameType", "CUSTOM"}};
}
// The match id for a game: platform and game id joined by an underscore, so 987 gives "AB1_987".
// It is the id in "replay_wanted", in the match_id query value and in the log lines.
std::string replay_key(std::uint64_t id) { return "AB1_" + std::to_string(id); }

// Each test gets its own app-data folder, fake service and mock client, so files, logs and request
// records never carry over between tests.
struct ReplaysSync : ::testing::Test {
  TempAppData appdata;
  FakeService service;
  MockClient client;
  void SetUp() override {
    // With 5 ms pauses in a 150 ms wait, a state that never settles is read 31 times: once at
    // first and once after each of the 30 pauses. The "whole wait" cases expect exactly that.
    sync::set_replay_poll_timing_for_tests({5ms, 150ms});  // 30 pauses, as shipped
    sign_in("sess-r");
    // By default every part is accepted and every note answered with an empty object, so a test
    // only routes what it wants to fail.
    service.on("replay_put", Reply::json({{"success", true}}));
    service.on("replay_note", Reply::json(Json::object()));
  }
  // Puts the shipped pause timing back, so a later test in the same process does not inherit the 5
  // ms pauses.
  void TearDown() override { sync::set_replay_poll_timing_for_tests({}); }
  // One wanted custom game `id` with the given replay states and file.
  void one_game(std::uint64_t id, std::vector<std::string> states, std::optional<std::string> file) {
    // One game in history and named wanted by the service; the client answers the states in order
    // on successive metadata reads. The replay file is written only when given, so std::nullopt
    // leaves the folder without it.
    client.history(PLAYER_PUUID, {custom(id)});
    service.on("replay_wanted", Reply::json({{"wanted", {replay_key(id)}}}));
    client.replay_states(id, std::move(states));
    if (file) client.write_replay(replay_key(id), *file);
  }
  // In these tests the answer text is "1" when a replay went up and "0" when none did;
  // enabled=false is the switched-off case.
  Answer run(bool enabled = true) { return call_command("replays_sync", {{"puuid", PLAYER_PUUID}, {"enabled", enabled}}); }
  std::vector<std::string> log_messages() { return test::log_messages(appdata.folder()); }
};

TEST_F(ReplaysSync, ReadyReplayGoesUpInPartsOfOneBuffer) {
  // One byte over a part, so the upload needs two parts: a full first one and a second of a single
  // byte.
  std::string bytes = replay_bytes(sync::REPLAY_PART_SIZE + 1);
  one_game(987, {"watch"}, bytes);
  auto a = run();
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "1");
  // "watch" means the replay is already on disk, so one metadata read is enough and no download is
  // asked for.
  EXPECT_EQ(client.download_requests(987), 0u) << "a replay at hand is not downloaded";
  EXPECT_EQ(client.metadata_reads(987), 1u);

  // Exactly one "replay_wanted" query, then the parts in order; a successful upload sends no note.
  EXPECT_EQ(service.endpoints(), (std::vector<std::string>{"replay_wanted", "replay_put", "replay_put"}));
  auto wanted = service.requests_for("replay_wanted")[0];
  EXPECT_EQ(wanted.body, R"({"ids":["AB1_987"]})");
  auto parts = service.requests_for("replay_put");
  ASSERT_EQ(parts.size(), 2u);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    EXPECT_EQ(p.method, "POST");
    // Parts are numbered from 1, and "of" carries the total on every part.
    EXPECT_EQ(p.query, "endpoint=replay_put&match_id=AB1_987&part=" + std::to_string(i + 1) + "&of=2");
    EXPECT_EQ(p.header("Authorization"), "Bearer sess-r");
    EXPECT_EQ(p.header("content-type"), "application/octet-stream");
  }
  EXPECT_EQ(parts[0].body, bytes.substr(0, sync::REPLAY_PART_SIZE));
  EXPECT_EQ(parts[1].body, bytes.substr(sync::REPLAY_PART_SIZE));
  // Only the last part carries X-Sha256, and its value is the hash of the whole file, not of that
  // part.
  EXPECT_FALSE(parts[0].header("X-Sha256"));
  EXPECT_EQ(parts[1].header("X-Sha256"), sync::sha256_hex(bytes));
  // The size in the log is whole megabytes rounded down: REPLAY_PART_SIZE + 1 bytes shows as 4,
  // and REPLAY_PART_SIZE - 1 as 3 in the next test.
  EXPECT_EQ(log_messages(), (std::vector<std::string>{"replay sent: AB1_987 (4 MB)"}));
}

TEST_F(ReplaysSync, PartSplitsAndSizesInTheLog) {
  struct Case {
    std::size_t size;
    std::size_t parts;
    const char* mb;
  };
  // Exactly one part size still fits in one part, one byte less logs one megabyte lower, 10 MiB
  // takes three parts, and 4 bytes log as "0".
  const Case cases[] = {{sync::REPLAY_PART_SIZE, 1, "4"}, {sync::REPLAY_PART_SIZE - 1, 1, "3"}, {10 * MiB, 3, "10"}, {4, 1, "0"}};
  std::uint64_t id = 10;
  for (const auto& c : cases) {
    // A new game id per case keeps the mock's per-game counters and files apart. The service
    // record and the log file are also cleared, so each case sees only its own requests and line.
    ++id;
    service.clear();
    std::filesystem::remove(appdata.folder() / "connector.log");
    std::string bytes = replay_bytes(c.size, static_cast<unsigned>(id));
    one_game(id, {"watch"}, bytes);
    ASSERT_EQ(run().text, "1") << c.size;
    auto parts = service.requests_for("replay_put");
    ASSERT_EQ(parts.size(), c.parts) << c.size;
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      joined += parts[i].body;
      EXPECT_EQ(parts[i].header("X-Sha256").has_value(), i + 1 == parts.size());
      EXPECT_EQ(parts[i].query_param("of"), std::to_string(c.parts));
    }
    // Joined in order, the part bodies must give back the file byte for byte: no overlap and no
    // gap at the part boundaries.
    EXPECT_EQ(joined, bytes);
    EXPECT_EQ(parts.back().header("X-Sha256"), sync::sha256_hex(bytes));
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"replay sent: " + replay_key(id) + " (" + c.mb + " MB)"}));
  }
}

TEST_F(ReplaysSync, ReplayStatesOverTime) {
  struct Case {
    const char* what;
    std::vector<std::string> states;
    bool download;
    std::size_t reads;
    const char* outcome;  // null: uploaded
    const char* note;     // null: no note
  };
  // Forty "download" answers outlast the 31 reads of the wait. The one empty answer still expects
  // 31 reads, so a single entry stands for the whole wait.
  const std::vector<std::string> downloading(40, "download");
  const std::vector<std::string> nothing(1, "");
  // States are the successive metadata answers. "download" says whether a download was requested,
  // and "reads" counts the metadata reads. For example, the first row reads "", "download",
  // "checking" and "watch", four reads with three pauses, and then uploads. "lost" never asks for
  // a download, and only some final states send a note.
  const Case cases[] = {
      {"no state, then watch after three pauses", {"", "download", "checking", "watch"}, true, 4, nullptr, nullptr},
      {"checking first", {"checking", "watch"}, true, 2, nullptr, nullptr},
      {"lost twice", {"lost", "lost"}, false, 2, "lost", "The client has no replay: lost"},
      {"lost first, then watch", {"lost", "watch"}, false, 2, nullptr, nullptr},
      {"missingMetadata later", {"download", "missingMetadata"}, true, 2, "missingMetadata", "The client has no replay: lost"},
      {"incompatible later", {"download", "download", "incompatible"}, true, 3, "incompatible",
       "The client has no replay: the patch has moved on"},
      {"error later", {"", "error"}, true, 2, "error", nullptr},
      {"download the whole wait", downloading, true, 31, "download", nullptr},
      {"no state the whole wait", nothing, true, 31, "no answer", nullptr},
      {"an unknown state", {"paused"}, false, 31, "paused", nullptr},
  };
  // Numbering starts at 101 for the first case, whose download request is checked after the loop.
  std::uint64_t id = 100;
  for (const auto& c : cases) {
    ++id;
    service.clear();
    std::filesystem::remove(appdata.folder() / "connector.log");
    one_game(id, c.states, replay_bytes(1000));
    auto a = run();
    ASSERT_TRUE(a.ok) << c.what << ": " << a.text;
    // Any row with an outcome is a replay that did not go up, so the answer is "0".
    EXPECT_EQ(a.text, c.outcome ? "0" : "1") << c.what;
    EXPECT_EQ(client.download_requests(id), c.download ? 1u : 0u) << c.what;
    EXPECT_EQ(client.metadata_reads(id), c.reads) << c.what;
    auto notes = service.requests_for("replay_note");
    if (c.outcome) {
      // The single log line names the last state seen, or "no answer" when the client never gave
      // one, and no part is sent.
      EXPECT_EQ(log_messages(), (std::vector<std::string>{"replay " + replay_key(id) + ": the client has none (" + c.outcome + ")"}))
          << c.what;
      EXPECT_TRUE(service.requests_for("replay_put").empty()) << c.what;
    }
    ASSERT_EQ(notes.size(), c.note ? 1u : 0u) << c.what;
    if (c.note) {
      // The note is compact JSON of match id and text, sent with the session's bearer token like
      // the parts.
      EXPECT_EQ(notes[0].body, write_compact(Json{{"match_id", replay_key(id)}, {"note", c.note}})) << c.what;
      EXPECT_EQ(notes[0].header("Authorization"), "Bearer sess-r");
    }
  }
  // Only game 101 is inspected: its download is one POST carrying the fixed component type and the
  // client's own authorization.
  auto downloads = client.requests_to("/lol-replays/v1/rofls/101/download");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].method, "POST");
  EXPECT_EQ(downloads[0].body, R"({"componentType":"replay-button_match-history"})");
  EXPECT_EQ(downloads[0].header("Authorization"), client.expected_auth());
}

TEST_F(ReplaysSync, UploadFailures) {
  struct Case {
    const char* what;
    std::optional<std::string> file;
    HttpServer::Handler put;
    std::size_t puts;
    std::string log;  // "%": the replay's folder path
  };
  // Two full parts plus 10 bytes make three parts. A failure on part 2 therefore shows that part 1
  // was sent first (2 puts), and a refusal of part 1 stops at 1 put.
  const std::string three_parts = replay_bytes(2 * sync::REPLAY_PART_SIZE + 10);
  // Bytes that are too short or carry another header fail before any part goes up; so does a
  // missing file, whose read error names the file's path.
  const Case cases[] = {
      {"3 bytes", std::string("RIO"), nullptr, 0, ": not a .rofl"},
      {"other bytes", std::string("RIFF----"), nullptr, 0, ": not a .rofl"},
      {"no file", std::nullopt, nullptr, 0, ": could not read %: No such file or directory"},
      {"part 2 of 3 too large", three_parts,
       [](const RecordedRequest& r) { return r.query_param("part") == "2" ? Reply{413, "", {}} : Reply::json({{"success", true}}); },
       2, " part 2: 413 Payload Too Large"},
      {"refused with a reason", three_parts,
       [](const RecordedRequest&) { return Reply::json({{"success", false}, {"error", "bad hash"}}); }, 1, " refused: bad hash"},
      {"success a text", three_parts, [](const RecordedRequest&) { return Reply::json({{"success", "true"}}); }, 1, " refused: ?"},
      {"not JSON", three_parts, [](const RecordedRequest&) { return Reply{200, "<html>", {}}; }, 1, " refused: ?"},
      // libcurl sends a request once more when a reused connection closes without a byte
      // of answer (as an idle keep-alive connection does that the peer closed); part 1
      // goes on the connection of "replay_wanted", so the service sees it twice.
      {"dropped", three_parts,
       [](const RecordedRequest&) { return Reply{200, "", {}, std::chrono::milliseconds(0), true}; }, 2, " part 1 not sent: "},
  };
  // Ids from 201, apart from the other tests' games.
  std::uint64_t id = 200;
  for (const auto& c : cases) {
    ++id;
    service.clear();
    std::filesystem::remove(appdata.folder() / "connector.log");
    // Only cases that reach the upload route their own "replay_put" reply; the first three fail
    // before any part.
    if (c.put) service.on("replay_put", c.put);
    one_game(id, {"watch"}, c.file);
    auto a = run();
    ASSERT_TRUE(a.ok) << c.what;
    EXPECT_EQ(a.text, "0") << c.what;
    EXPECT_EQ(service.requests_for("replay_put").size(), c.puts) << c.what;
    std::string expected = "replay " + replay_key(id) + c.log;
    // Puts the replay's expected path, built with rofl_file_name in the client's folder, where the
    // "%" stands. The check is starts_with because the message may go on with the system's or
    // libcurl's error text.
    if (auto p = expected.find('%'); p != std::string::npos)
      expected.replace(p, 1, (client.replay_folder() / sync::rofl_file_name(replay_key(id))).string());
    auto lines = log_messages();
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_TRUE(lines[0].starts_with(expected)) << c.what << ": " << lines[0];
  }
}

TEST_F(ReplaysSync, KeysFromTheClientStayOneFileNameAndOneQueryValue) {
  Json outside = custom(5);
  // A platform that would lead one folder up from the replay folder.
  outside["platformId"] = "../AB1";
  Json ampersand = custom(6);
  // A platform that would add a "part" parameter to the upload query if it went in unescaped.
  ampersand["platformId"] = "A&part=9";
  client.history(PLAYER_PUUID, {outside, ampersand});
  service.on("replay_wanted", Reply::json({{"wanted", {"../AB1_5", "A&part=9_6"}}}));
  client.replay_states(5, {"watch"});
  client.replay_states(6, {"watch"});
  // A replay that the bad name would reach, one folder up.
  write_text(client.replay_folder().parent_path() / "AB1-5.rofl", replay_bytes(100));
  client.write_replay("A&part=9_6", replay_bytes(100));
  EXPECT_EQ(run().text, "1");
  auto parts = service.requests_for("replay_put");
  ASSERT_EQ(parts.size(), 1u);
  // The match id is percent-encoded ("&" as %26, "=" as %3D), so it stays one query value and
  // decodes back unchanged below.
  EXPECT_EQ(parts[0].query, "endpoint=replay_put&match_id=A%26part%3D9_6&part=1&of=1");
  EXPECT_EQ(parts[0].query_param("match_id"), "A&part=9_6");
  auto lines = log_messages();
  ASSERT_EQ(lines.size(), 2u);
  // The first game is refused as a file name even though a file exists where the path would lead;
  // the run still goes on to the second game.
  EXPECT_TRUE(lines[0].starts_with("replay ../AB1_5: could not read ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(": not a file name")) << lines[0];
  // The decoy lies in the parent of the replay folder, so it is removed here.
  std::filesystem::remove(client.replay_folder().parent_path() / "AB1-5.rofl");
}

TEST_F(ReplaysSync, AtMostTwoReplaysARun) {
  // The games are taken in history order (1, 2, 3), not in the order "replay_wanted" lists them.
  // Game 1 is lost but still counts, game 2 goes up, and game 3 is never looked at.
  client.history(PLAYER_PUUID, {custom(1), custom(2), custom(3)});
  service.on("replay_wanted", Reply::json({{"wanted", {replay_key(3), replay_key(2), replay_key(1)}}}));
  client.replay_states(1, {"lost"});
  client.replay_states(2, {"watch"});
  client.replay_states(3, {"watch"});
  client.write_replay(replay_key(2), replay_bytes(100));
  client.write_replay(replay_key(3), replay_bytes(100));
  EXPECT_EQ(run().text, "1");
  EXPECT_EQ(client.metadata_reads(3), 0u) << "the third wanted game is not looked at";
  EXPECT_EQ(service.requests_for("replay_put").size(), 1u);
  EXPECT_EQ(service.requests_for("replay_put")[0].query_param("match_id"), replay_key(2));
}

TEST_F(ReplaysSync, NothingToDo) {
  // Sending replays switched off: not even a device registration.
  std::filesystem::remove(appdata.folder() / "session.json");
  client.history(PLAYER_PUUID, {custom(1)});
  EXPECT_EQ(run(false).text, "0");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_TRUE(client.requests().empty());
  // Restores the session for the rest of the test.
  sign_in();

  // An ARAM Mayhem game only: no "replay_wanted".
  client.history(PLAYER_PUUID, {custom(5, 2410)});
  EXPECT_EQ(run().text, "0");
  EXPECT_TRUE(service.requests().empty());

  // "replay_wanted" answers 404: 0, no log line.
  client.history(PLAYER_PUUID, {custom(6)});
  service.on("replay_wanted", Reply{404, "", {}});
  // A 404 from "replay_wanted" means nothing is wanted: "0" and no log line.
  EXPECT_EQ(run().text, "0");
  EXPECT_TRUE(log_messages().empty());
  // A 200 whose body is not JSON instead fails the command with an error text.
  service.on("replay_wanted", Reply{200, "nope", {}});
  auto a = run();
  EXPECT_FALSE(a.ok);
  EXPECT_FALSE(a.text.empty());

  // The client names no folder.
  service.on("replay_wanted", Reply::json({{"wanted", {replay_key(6)}}}));
  // A 404, a JSON number and a non-JSON body each count as no replay folder. None of them leads to
  // a metadata read, as checked after the loop.
  for (Reply folder : {Reply{404, "", {}}, Reply::json(5), Reply{200, "C:\\not json", {}}}) {
    std::filesystem::remove(appdata.folder() / "connector.log");
    client.route("/lol-replays/v1/rofls/path", folder);
    EXPECT_EQ(run().text, "0");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"replays: the client named no replay folder"}));
  }
  EXPECT_EQ(client.metadata_reads(6), 0u);
}

TEST_F(ReplaysSync, RealPollCadence) {
  sync::set_replay_poll_timing_for_tests({});  // the shipped 3 s
  // "" then "watch": the first answer asks for a download, and one real pause comes before the
  // second read.
  one_game(77, {"", "watch"}, replay_bytes(64));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run().text, "1");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s) << "one pause of 3 s before the second read";
  EXPECT_EQ(client.metadata_reads(77), 2u);
  EXPECT_EQ(client.download_requests(77), 1u);
}

}  // namespace
}  // namespace zc::test
