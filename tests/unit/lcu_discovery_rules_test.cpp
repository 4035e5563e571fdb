// The pure rules of client discovery: port text, command-line values, the mock variable,
// text conversion and name matching, and the process-name rule of the process table.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lcu/discovery.h"
#include "platform/process_table.h"

namespace zc::lcu {
namespace {

// parse_port takes ASCII decimal digits with leading zeros and at most one leading '+', up to
// 65535. Any other sign, a space, hex, a non-ASCII digit or overflow gives nullopt.
TEST(PortRules, AcceptsAndRejects) {
  struct Case {
    std::string text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"0", 0},          {"1", 1},          {"44909", 44909}, {"65535", 65535},
      {"+8080", 8080},   {"007", 7},        {"0000000000000000000012", 12},
      {"+0", 0},         {"65536", std::nullopt}, {"99999999999999999999", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"-1", std::nullopt},
      {"+-1", std::nullopt}, {"++1", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt},
      {"1 2", std::nullopt}, {"12a", std::nullopt}, {"0x10", std::nullopt},
      {"\xef\xbc\x91", std::nullopt},  // FULLWIDTH DIGIT ONE
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << '"' << c.text << '"';
}

// The first occurrence wins, and its value runs to the next space or double quote. A key followed
// by a space gives "", while a key that never appears gives nullopt.
TEST(ArgValue, FirstOccurrenceUpToSpaceOrQuote) {
  struct Case {
    std::string line, key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {"x --app-port=44909 --y", "--app-port=", "44909"},
      {"--app-port=1 --app-port=2", "--app-port=", "1"},
      {"--app-port=", "--app-port=", ""},
      {"--app-port= --remoting-auth-token=t", "--app-port=", ""},
      {"--remoting-auth-token=abc\"def", "--remoting-auth-token=", "abc"},
      {"\"--remoting-auth-token=abc\" next", "--remoting-auth-token=", "abc"},
      {"--remoting-auth-token=a\tb", "--remoting-auth-token=", "a\tb"},  // only U+0020 ends it
      {"--riotclient-app-port=36419", "--app-port=", std::nullopt},
      {"--riotclient-app-port=36419 --app-port=44909", "--app-port=", "44909"},
      {"--APP-PORT=1", "--app-port=", std::nullopt},  // the key is case-sensitive
      {"", "--app-port=", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(arg_value(c.line, c.key), c.value) << c.line;
}

// The text splits at the first colon. The port part follows parse_port's rules; everything after
// it, including spaces and further colons, is the token.
TEST(MockValue, ValidValues) {
  struct Case {
    std::string value;
    LcuCredentials creds;
  };
  const Case cases[] = {
      {"2999:secret", {"secret", 2999}},
      {"2999:", {"", 2999}},
      {"2999:a:b:c", {"a:b:c", 2999}},
      {"+2999:t", {"t", 2999}},
      {"0:t", {"t", 0}},
      {"007:t", {"t", 7}},
      {"65535:t", {"t", 65535}},
      {"1: spaced token ", {" spaced token ", 1}},
  };
  for (const auto& c : cases) {
    auto got = parse_mock_lcu(c.value);
    ASSERT_TRUE(got) << c.value;
    EXPECT_EQ(*got, c.creds) << c.value;
  }
}

// Rejected inputs include a bad or missing port, no colon at all, and the empty string.
TEST(MockValue, InvalidValues) {
  for (std::string v : {"65536:t", ":t", "+:t", "-1:t", " 1:t", "1 2:t", "1a:t", "2999", "", "-:t",
                        "99999999999:t"})
    EXPECT_FALSE(parse_mock_lcu(v)) << '"' << v << '"';
}

// The name is lowered and then searched as a substring, so text or invalid bytes before and after
// it don't matter. A gap or foreign byte inside the name breaks the match, and so does a letter
// that lowers to something other than its ASCII form.
TEST(ClientName, MatchesInAnyCaseInsideLongerNames) {
  struct Case {
    std::string name;
    bool client;
  };
  const Case cases[] = {
      {"LeagueClientUx.exe", true},
      {"leagueclientux", true},
      {"LEAGUECLIENTUX", true},
      {"lEaGuEcLiEnTuX", true},
      {"MyLeagueClientUxHelper", true},
      {"LeagueClientUxRender.exe", true},
      {"\xFFLeagueClientUx\xFE", true},      // invalid bytes around it
      {"LeagueClient.exe", false},
      {"LeagueClientU", false},
      {"eagueClientUx", false},
      {"League ClientUx", false},
      {"LeagueClient\xFFUx", false},
      {"", false},
      // U+0130 lowers to "i" and a combining dot, which breaks the word.
      {"LEAGUECL\xC4\xB0" "ENTUX", false},
      // FULLWIDTH LATIN CAPITAL LETTER L lowers to a fullwidth letter, not to "l".
      {"\xEF\xBC\xAC" "eagueClientUx", false},
      {"\xC3\xA9LeagueClientUx", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_client_name(c.name), c.client) << c.name;
}

TEST(ClientName, LowersTheKelvinSignAndDottedCapitalI) {
  EXPECT_TRUE(lowered_contains("\xE2\x84\xAA", "k"));          // U+212A KELVIN SIGN
  EXPECT_TRUE(lowered_contains("O\xE2\x84\xAA" "AY", "okay"));
  EXPECT_TRUE(lowered_contains("\xC4\xB0", "i"));              // U+0130 to "i" + U+0307
  EXPECT_FALSE(lowered_contains("\xC4\xB0X", "ix"));
  EXPECT_FALSE(lowered_contains("\xC3\x89", "e"));             // E WITH ACUTE stays non-ASCII
}

// Arguments are joined with exactly one space, and empty arguments are kept. Invalid input bytes
// are replaced during conversion, as the last case shows.
TEST(JoinArgs, OneSpaceBetweenConvertedArguments) {
  EXPECT_EQ(join_args({}), "");
  EXPECT_EQ(join_args({"a"}), "a");
  EXPECT_EQ(join_args({"a", "", "b c"}), "a  b c");
  EXPECT_EQ(join_args({"--remoting-auth-token=\xFF"}), "--remoting-auth-token=\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zc::lcu

namespace zc::platform {
namespace {

// A 15-byte comm is completed from argv0's base name, after the last '/' or '\\', when that name
// is longer and continues comm. Shorter comms, equal-length names and unrelated argv0 values all
// keep comm.
TEST(ProcessName, ArgvZeroCompletesACutOffComm) {
  struct Case {
    std::string comm, argv0, name;
  };
  const Case cases[] = {
      {"LeagueClientUx.", "/opt/riot/LeagueClientUx.exe", "LeagueClientUx.exe"},
      {"LeagueClientUx.", "LeagueClientUx.exe", "LeagueClientUx.exe"},
      {"LeagueClientUx.", "C:\\Riot Games\\League of Legends\\LeagueClientUx.exe", "LeagueClientUx.exe"},
      {"LeagueClientUx.", "/usr/bin/other-program", "LeagueClientUx."},
      {"LeagueClientUx.", "", "LeagueClientUx."},
      {"LeagueClientUx.", "/x/LeagueClientUx.", "LeagueClientUx."},  // not longer: not cut off
      {"short", "/x/shorter-name", "short"},                         // under 15: never cut off
      {"kworker/0:1", "", "kworker/0:1"},
      {"MyLeagueClientU", "./MyLeagueClientUxHelper", "MyLeagueClientUxHelper"},
  };
  for (const auto& c : cases) EXPECT_EQ(process_name(c.comm, c.argv0), c.name) << c.argv0;
}

}  // namespace
}  // namespace zc::platform
