// The shell's small commands through the dispatcher: the stored sign-in, the browser, the
// quiet start and close-to-hide; and the system's URL opener with a stand-in program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "main/dispatch.h"
#include "main/launch_args.h"
#include "platform/url_opener.h"
#include "support/recording_opener.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
using namespace zc;
using namespace std::chrono_literals;

namespace {

Answer invoke(const std::string& name, Json args = Json::object(), CloseHides* flag = nullptr) {
  Answer out{false, "<not answered>"};
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.close_hides = flag;
  c.reply = [&](Answer a) { out = std::move(a); };
  EXPECT_TRUE(invoke_handler(std::move(c)));
  return out;
}

const Answer NULL_ANSWER{true, "null"};

}  // namespace

namespace zc {
void PrintTo(const Answer& a, std::ostream* os) { *os << (a.ok ? "ok " : "error ") << a.text; }
}  // namespace zc

namespace {

TEST(Signout, RemovesTheSessionFileAndNothingElse) {
  test::TempAppData appdata;
  fs::create_directories(appdata.folder());
  test::write_text(appdata.folder() / "session.json", R"({"token":"t","user_id":1,"display_name":"d","username":"u"})");
  test::write_text(appdata.folder() / "device.json", R"({"token":"dev"})");
  EXPECT_EQ(invoke("signout"), NULL_ANSWER);
  EXPECT_FALSE(fs::exists(appdata.folder() / "session.json"));
  EXPECT_TRUE(fs::exists(appdata.folder() / "device.json"));
  EXPECT_EQ(invoke("signout"), NULL_ANSWER) << "nothing to remove is success";
  EXPECT_EQ(invoke("signout"), NULL_ANSWER);
}

TEST(Signout, ReportsAFailedDeletion) {
  test::TempAppData appdata;
  // A folder in the file's place: it exists, but deleting it as a file fails.
  fs::create_directories(appdata.folder() / "session.json");
  Answer a = invoke("signout");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Is a directory");
  EXPECT_TRUE(fs::exists(appdata.folder() / "session.json"));
}

TEST(GetSession, Cases) {
  struct Case {
    const char* what;
    std::optional<std::string> file;  // none: no "session.json"
    Answer answer;
  };
  const Case cases[] = {
      {"no file", std::nullopt, NULL_ANSWER},
      {"valid file, token dropped",
       "{\n  \"token\": \"SECRET\",\n  \"user_id\": 42,\n  \"display_name\": \"Zo\xC3\xAB\",\n  \"username\": \"zo\"\n}",
       {true, "{\"display_name\":\"Zo\xC3\xAB\",\"user_id\":42,\"username\":\"zo\"}"}},
      {"negative user id", R"({"username":"u","display_name":"d","user_id":-9223372036854775808,"token":"x","more":[1]})",
       {true, R"({"display_name":"d","user_id":-9223372036854775808,"username":"u"})"}},
      {"array form", R"(["t", 7, "d", "u"])", {true, R"({"display_name":"d","user_id":7,"username":"u"})"}},
      {"empty file is an error, not an absent session", "", {false, "EOF while parsing a value at line 1 column 0"}},
      {"user id as a string", R"({"token":"t","user_id":"1","display_name":"d","username":"u"})",
       {false, "invalid type: string \"1\", expected i64 at line 1 column 26"}},
      {"missing member", R"({"token":"t","user_id":1,"display_name":"d"})", {false, "missing field `username` at line 1 column 44"}},
      {"not UTF-8", std::string("{\"token\":\"\xFF\"}"), {false, "stream did not contain valid UTF-8"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempAppData appdata;
    fs::create_directories(appdata.folder());
    if (c.file) test::write_text(appdata.folder() / "session.json", *c.file);
    Answer a = invoke("get_session");
    EXPECT_EQ(a, c.answer) << a.text;
    EXPECT_EQ(a.text.find("SECRET"), std::string::npos);
  }
}

TEST(LaunchedQuiet, OnlyTheExactArgument) {
  struct Case {
    std::vector<std::string> args;
    bool quiet;
  };
  const Case cases[] = {
      {{"/usr/bin/zobrin-connector"}, false},
      {{"/usr/bin/zobrin-connector", "--quiet"}, true},
      {{"/usr/bin/zobrin-connector", "a", "--quiet", "b"}, true},
      {{"--quiet"}, true},  // the program's own path counts as an argument too
      {{"zc", "--Quiet"}, false},
      {{"zc", "--QUIET"}, false},
      {{"zc", "--quiet=1"}, false},
      {{"zc", "--quiet "}, false},
      {{"zc", " --quiet"}, false},
      {{"zc", "-quiet"}, false},
      {{"zc", "quiet"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    set_launch_args(c.args);
    EXPECT_EQ(invoke("launched_quiet"), (Answer{true, c.quiet ? "true" : "false"})) << ::testing::PrintToString(c.args);
  }
  const char* argv[] = {"zc", "--quiet", nullptr};
  set_launch_args(2, argv);
  EXPECT_EQ(invoke("launched_quiet"), (Answer{true, "true"}));
  set_launch_args({});
}

TEST(SetCloseHides, StoresTheFlag) {
  CloseHides flag;
  EXPECT_FALSE(flag.on.load());
  EXPECT_EQ(invoke("set_close_hides", {{"on", true}}, &flag), NULL_ANSWER);
  EXPECT_TRUE(flag.on.load());
  EXPECT_FALSE(invoke("set_close_hides", {{"on", "false"}}, &flag).ok);
  EXPECT_TRUE(flag.on.load()) << "a refused call keeps the value";
  EXPECT_EQ(invoke("set_close_hides", {{"on", false}}, &flag), NULL_ANSWER);
  EXPECT_FALSE(flag.on.load());
}

TEST(OpenBrowser, PassesTheTextAsOneArgumentVerbatim) {
  test::RecordingOpener opener;
  const std::vector<std::string> texts = {
      "https://example.test/a?b=c&d=e#f",
      "two words and 'single' \"double\" quotes",
      "; rm -rf / ; echo $(id) `id` $HOME | cat > x && true",
      "--help",
      "-",
      "line\nbreak\ttab",
      "not a web address at all",
      "",
      "Zo\xC3\xAB \xF0\x9F\x98\x80",
  };
  for (const auto& t : texts) EXPECT_EQ(invoke("open_browser", {{"url", t}}), NULL_ANSWER) << t;
  auto calls = opener.calls();
  ASSERT_EQ(calls.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(calls[i], std::vector<std::string>{texts[i]});
  EXPECT_FALSE(fs::exists("x"));
}

TEST(OpenBrowser, ReportsTheOpenersFailure) {
  {
    test::RecordingOpener failing(4);
    Answer a = invoke("open_browser", {{"url", "https://example.test/"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, failing.script().string() + " failed with exit status 4");
    EXPECT_EQ(failing.calls().size(), 1u);
  }
  {
    test::TempDir dir;
    platform::set_url_opener_program_for_tests((dir.path() / "missing-opener").string());
    Answer a = invoke("open_browser", {{"url", "https://example.test/"}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "could not start " + (dir.path() / "missing-opener").string() + ": No such file or directory");
    platform::set_url_opener_program_for_tests("");
  }
  {
    test::RecordingOpener opener;
    EXPECT_FALSE(invoke("open_browser", {{"url", nullptr}}).ok);
    EXPECT_TRUE(opener.calls().empty()) << "a refused argument never reaches the opener";
  }
}

TEST(UrlOpener, DoesNotWaitForAnOpenerThatKeepsRunning) {
  // Some openers run the browser in the foreground; they must not hold the caller until the
  // browser ends. The stand-in marks its start, sleeps far longer than the caller waits and
  // marks its end.
  test::TempDir dir;
  const fs::path script = dir.path() / "slow";
  // Its output goes nowhere, so that nothing of the test's waits for it to end.
  test::write_text(script, "#!/bin/sh\nexec >/dev/null 2>&1\n: > '" + (dir.path() / "started").string() + "'\nsleep 60\n: > '" +
                               (dir.path() / "ended").string() + "'\n");
  ::chmod(script.c_str(), 0700);
  platform::set_url_opener_program_for_tests(script.string());
  auto r = platform::open_url("https://example.test/");
  platform::set_url_opener_program_for_tests("");
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  EXPECT_TRUE(fs::exists(dir.path() / "started"));
  EXPECT_FALSE(fs::exists(dir.path() / "ended")) << "answered while the opener still runs";
}

}  // namespace
