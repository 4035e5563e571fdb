// The pure rules of the syncs and the client commands: the candidate scan, the wanted
// list, the name filling, the part split, the digest, the status line, text handling.
#include <gtest/gtest.h>

#include "auth/device_token.h"
#include "lcu/rehearsal.h"
#include "lcu/text.h"
#include "sync/candidates.h"
#include "sync/custom_games.h"
#include "sync/replay_upload.h"
#include "sync/replays.h"
#include "sync/service.h"

namespace zc::sync {
namespace {

// A fixed clock in milliseconds keeps every age exact. DAY is 24 × 60 × 60 × 1000 = 86,400,000.
constexpr std::int64_t NOW = 1'700'000'000'000;
constexpr std::int64_t DAY = 86'400'000;

// The defaults make a valid candidate for queue 0. gameCreation is NOW minus the age, so the age
// the scan computes is exactly age_ms.
Json game(Json queue, std::int64_t age_ms, Json id = 987, Json platform = "AB1", Json type = "MATCHED_GAME") {
  return Json{{"queueId", queue}, {"gameCreation", NOW - age_ms}, {"gameId", id},
              {"platformId", platform}, {"gameType", type}};
}

// Each entry is scanned twice: once with the games sync's queue list and once with queue 0 alone.
// The CUSTOM_GAME type qualifies whatever the queue. The age bound is inclusive: 7 × DAY =
// 604,800,000 ms passes, and one millisecond more fails.
TEST(ScanCandidates, QueueTypeAgeAndIdentity) {
  struct Case {
    const char* what;
    Json entry;
    bool games_sync;  // candidate with GAMES_SYNC_QUEUE_IDS
    bool replays;     // candidate with queue id 0 alone
  };
  Json no_creation = game(0, 0);
  no_creation.erase("gameCreation");
  Json float_creation = game(0, 0);
  // 1.7e12 is a whole value, but it is stored as a floating-point number, and that kind is
  // rejected.
  float_creation["gameCreation"] = 1.7e12;
  const Case cases[] = {
      {"custom queue 0", game(0, 2 * DAY), true, true},
      {"ARAM Mayhem 2410", game(2410, 2 * DAY), true, false},
      {"each Mayhem queue", game(2450, DAY), true, false},
      {"queue 2402 is not Mayhem", game(2402, DAY), false, false},
      {"ranked 420", game(420, DAY), false, false},
      {"CUSTOM_GAME type with queue 420", game(420, DAY, 987, "AB1", "CUSTOM_GAME"), true, true},
      {"exactly 7 days old", game(0, 7 * DAY), true, true},
      {"7 days and 1 ms old", game(0, 7 * DAY + 1), false, false},
      {"creation missing", no_creation, false, false},
      {"creation written 1.7e12", float_creation, false, false},
      {"queue 0.0 has a fraction", game(0.0, DAY), false, false},
      {"game id 0", game(0, DAY, 0), false, false},
      {"game id a text", game(0, DAY, "987"), false, false},
      {"platform empty", game(0, DAY, 987, ""), false, false},
      {"platform a number", game(0, DAY, 987, 5), false, false},
      {"not an object", Json::array({0}), false, false},
  };
  for (const auto& c : cases) {
    auto g = scan_candidates({c.entry}, GAMES_SYNC_QUEUE_IDS, NOW);
    auto r = scan_candidates({c.entry}, {0}, NOW);
    EXPECT_EQ(g.size(), c.games_sync ? 1u : 0u) << c.what;
    EXPECT_EQ(r.size(), c.replays ? 1u : 0u) << c.what;
  }
}

// Duplicates are kept in input order, and the 420 ranked game is dropped. The match key is the
// platform, an underscore and the id in decimal, even at the largest unsigned 64-bit id.
TEST(ScanCandidates, MatchKeyAndOrderWithDuplicates) {
  auto c = scan_candidates({game(0, DAY, 987), game(420, DAY, 1), game(0, DAY, 18446744073709551615ull, "EUW1"),
                            game(0, DAY, 987)},
                           GAMES_SYNC_QUEUE_IDS, NOW);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0], (CandidateGame{987, "AB1_987"}));
  EXPECT_EQ(c[1], (CandidateGame{18446744073709551615ull, "EUW1_18446744073709551615"}));
  EXPECT_EQ(c[2], (CandidateGame{987, "AB1_987"}));
}

// Only integer JSON values within signed 64-bit range count. Anything else gives -1, while a
// negative integer passes through unchanged.
TEST(QueueIds, IntegersOnly) {
  EXPECT_EQ(queue_id_of(Json{{"queueId", 2410}}), 2410);
  EXPECT_EQ(queue_id_of(Json{{"queueId", -5}}), -5);
  EXPECT_EQ(queue_id_of(Json{{"queueId", 0.0}}), -1);
  EXPECT_EQ(queue_id_of(Json{{"queueId", "0"}}), -1);
  EXPECT_EQ(queue_id_of(Json{{"queueId", 18446744073709551615ull}}), -1);  // beyond signed 64-bit
  EXPECT_EQ(queue_id_of(Json::object()), -1);
  EXPECT_EQ(queue_id_of(Json(3)), -1);
}

// Only string members of "wanted" are kept, in order and with repeats. If "wanted" is missing or
// is not an array, or the top level is not an object, the result is empty.
TEST(WantedKeys, StringsOfTheWantedArray) {
  EXPECT_EQ(wanted_keys(Json::parse(R"({"wanted":["A_1",2,"B_2","A_1",null]})")),
            (std::vector<std::string>{"A_1", "B_2", "A_1"}));
  for (const char* t : {R"([])", R"({})", R"({"wanted":"A_1"})", R"({"wanted":{"A_1":1}})", "null"})
    EXPECT_TRUE(wanted_keys(Json::parse(t)).empty()) << t;
}

// A player is unnamed when its puuid is missing, empty or not a string, and its summonerId is
// non-zero. Entries that are not objects are skipped. Here that gives 11, 22, 11 in order, with
// the repeat kept.
TEST(FillNames, UnnamedPlayersAndTheirIdList) {
  auto record = Json::parse(R"({"participantIdentities":[
    {"player":{"puuid":"p1","summonerId":1}},
    {"player":{"puuid":"","summonerId":11,"gameName":"","tagLine":"Bar"}},
    {"player":{"summonerId":22,"puuid":5}},
    {"player":{"summonerId":0}},
    {"player":"x"}, 7,
    {"player":{"puuid":null,"summonerId":11}}]})");
  auto ids = unnamed_summoner_ids(record);
  EXPECT_EQ(ids, (std::vector<std::uint64_t>{11, 22, 11}));
  // The list is the compact JSON array "[11,22]", percent-encoded; an empty list still encodes its
  // two brackets.
  EXPECT_EQ(encoded_id_list({11, 22}), "%5B11%2C22%5D");
  EXPECT_EQ(encoded_id_list({}), "%5B%5D");

  // The non-object 7 is skipped. For id 11 the first entry wins, so "second" never reaches a
  // player, while pis[6] (puuid null) also gets q11.
  auto summoners = Json::parse(R"([7, {"summonerId":22,"puuid":"q22","gameName":"Two","displayName":{"x":1}},
    {"summonerId":11,"puuid":"q11","gameName":"Foo","tagLine":"Other"},
    {"summonerId":11,"puuid":"second"}])");
  fill_names_from(record, summoners);
  const auto& pis = record["participantIdentities"];
  EXPECT_EQ(pis[0]["player"], Json::parse(R"({"puuid":"p1","summonerId":1})"));
  EXPECT_EQ(pis[1]["player"]["puuid"], "q11");
  EXPECT_EQ(pis[1]["player"]["gameName"], "Foo");
  // The empty gameName "" was filled with "Foo".
  EXPECT_EQ(pis[1]["player"]["tagLine"], "Bar");  // a non-empty text is never replaced
  EXPECT_EQ(pis[2]["player"]["puuid"], "q22");
  EXPECT_EQ(pis[2]["player"]["displayName"], Json::parse(R"({"x":1})"));  // copied whatever its kind
  EXPECT_FALSE(pis[2]["player"].contains("tagLine"));
  EXPECT_EQ(pis[6]["player"]["puuid"], "q11");
}

// Keys are integer ids written as text. Id -1, the float 266.0, an empty or missing alias and
// non-objects are all left out. A later entry with the same id overwrites an earlier one, so 7
// maps to "New".
TEST(ChampionAliases, FromTheRealSummary) {
  auto summary = Json::parse(R"([{"id":-1,"alias":"None"},{"id":266,"alias":"Alpha"},
    {"id":266.0,"alias":"Float"},{"id":1,"alias":""},{"id":2},{"id":7,"alias":"Old"},{"id":7,"alias":"New"},3])");
  EXPECT_EQ(champion_aliases(summary), Json::parse(R"({"266":"Alpha","7":"New"})"));
  EXPECT_EQ(champion_aliases(Json::object()), Json::object());
}

TEST(ReplayUpload, PartsDigestAndFileName) {
  // Every size gives at least one part. A size of exactly one part is one part, and one byte more
  // makes two.
  EXPECT_EQ(part_count(4), 1u);
  EXPECT_EQ(part_count(REPLAY_PART_SIZE), 1u);
  EXPECT_EQ(part_count(REPLAY_PART_SIZE + 1), 2u);
  EXPECT_EQ(part_count(64 * 1048576), 16u);
  // The digest is 64 lowercase hex characters.
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Every underscore becomes a hyphen, not just the first.
  EXPECT_EQ(rofl_file_name("AB1_987"), "AB1-987.rofl");
  EXPECT_EQ(rofl_file_name("A_B_1"), "A-B-1.rofl");
}

// Both "lost" and "missingMetadata" give the same reason. Any other state, empty included, gives
// empty text, meaning no note.
TEST(ReplayNotes, ReasonsByLastState) {
  EXPECT_EQ(replay_note_reason("lost"), "lost");
  EXPECT_EQ(replay_note_reason("missingMetadata"), "lost");
  EXPECT_EQ(replay_note_reason("incompatible"), "the patch has moved on");
  for (const char* s : {"error", "download", "", "watch"}) EXPECT_EQ(replay_note_reason(s), "") << s;
}

TEST(StatusLine, ReasonPhrases) {
  EXPECT_EQ(status_line(413), "413 Payload Too Large");
  EXPECT_EQ(status_line(500), "500 Internal Server Error");
  // A code with no known phrase still gets its number and a placeholder.
  EXPECT_EQ(status_line(299), "299 <unknown status code>");
}

TEST(Text, TrimAndCut) {
  EXPECT_EQ(lcu::trim_unicode_space(" \t\"x\"\r\n"), "\"x\"");
  EXPECT_EQ(lcu::trim_unicode_space("\xC2\xA0" "a b\xE3\x80\x80"), "a b");  // U+00A0, U+3000
  EXPECT_EQ(lcu::trim_unicode_space("\xE2\x80\x8B" "a"), "\xE2\x80\x8B" "a");  // U+200B is not White_Space
  // The count is of characters, not bytes: two two-byte characters give four bytes, and a count
  // larger than the text returns it whole.
  EXPECT_EQ(lcu::first_chars("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9\xC3\xA9");
  EXPECT_EQ(lcu::first_chars("abc", 200), "abc");
}

// The body is trimmed of Unicode white space first, then every quote is stripped from both ends.
// So three bare quotes give empty text. Bodies with embedded NUL bytes need explicit lengths to
// keep them.
TEST(Text, GameflowPhaseFromAnyBytes) {
  struct Case {
    std::string body;
    std::string phase;
  };
  const std::vector<Case> cases = {
      {"\"ChampSelect\"\n", "ChampSelect"},
      {"\xE3\x80\x80\"Lobby\"\xC2\xA0", "Lobby"},          // U+3000 and U+00A0 around the quotes
      {"\"\"\"InProgress\"\"", "InProgress"},               // every quote at either end
      {"\" None\"", " None"},                                  // white space inside the quotes stays
      {"\"\"\"", ""},
      {"", ""},
      {"\xFF\"x\"", "\xEF\xBF\xBD\"x"},                        // an ill-formed byte is U+FFFD, then not a quote
      {"\"Ready\xE2\x80\"", "Ready\xEF\xBF\xBD"},                // a cut-off sequence is one U+FFFD
      {std::string("\"Lob\0by\"", 8), std::string("Lob\0by", 6)},
  };
  for (const auto& c : cases) EXPECT_EQ(lcu::gameflow_phase(c.body), c.phase) << c.body;
}

// Only a boolean true "active" yields a state. A string phase is copied even when empty, and any
// other phase becomes "champselect". game_name and tag_line are copied whatever their kind, or
// become null when absent. write_compact lists the keys alphabetically.
TEST(Rehearsal, StateFromTheReply) {
  struct Case {
    const char* reply;
    const char* state;  // null: none
  };
  const Case cases[] = {
      {R"({"active":true})",
       R"({"game_name":null,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":null})"},
      {R"({"active":true,"phase":"","game_name":5,"tag_line":{"a":1}})",
       R"({"game_name":5,"phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"","tag_line":{"a":1}})"},
      {R"({"active":true,"phase":3,"game_name":"G","tag_line":"T"})",
       R"({"game_name":"G","phase":"Rehearsal","rehearsal":true,"rehearsal_phase":"champselect","tag_line":"T"})"},
      {R"({"active":false})", nullptr},
      {R"({"active":"true"})", nullptr},
      {R"({"active":1})", nullptr},
      {R"({})", nullptr},
      {R"([true])", nullptr},
  };
  for (const auto& c : cases) {
    auto s = lcu::rehearsal_state_from_reply(Json::parse(c.reply));
    if (!c.state) { EXPECT_FALSE(s) << c.reply; }
    else { ASSERT_TRUE(s) << c.reply; EXPECT_EQ(write_compact(*s), c.state); }
  }
}

TEST(DeviceRecord, ReadAndWrittenForms) {
  // Only a non-empty string token counts, and other keys are ignored. Arrays, trailing text, empty
  // input and non-JSON text give no token.
  EXPECT_EQ(auth::parse_device_record(R"({"token":"t1"})"), "t1");
  EXPECT_EQ(auth::parse_device_record("\n{\n  \"other\": 1,\n  \"token\": \"t2\"\n}\n"), "t2");
  for (const char* bad : {R"({"token":""})", R"({"token":5})", R"({"token":null})", R"(["t"])",
                          R"({"token":"t"} x)", "", "not json"})
    EXPECT_FALSE(auth::parse_device_record(bad)) << bad;
  // The written form is compact JSON with the token's quote escaped.
  EXPECT_EQ(auth::device_record_text("a\"b"), R"({"token":"a\"b"})");
}

}  // namespace
}  // namespace zc::sync
