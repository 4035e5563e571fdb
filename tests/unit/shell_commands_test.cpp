// The shell's small commands through the dispatcher: the stored sign-in, the browser, the
// quiet start and close-to-hide; and the system's URL opener with a stand-in program.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include "main/dispatch.h"
#include "main/launch_args.h"
#include "platform/url_opener.h"
#include "support/recording_opener.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
namespace zc {
using namespace std::chrono_literals;

namespace {

// Runs one call and waits for its answer (the browser's two commands answer from the URL
// opener's thread once it has reported).
Answer invoke(const std::string& name, Json args = Json::object(), CloseHides* flag = nullptr) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.close_hides = flag;
  c.reply = [done](Answer a) { done->set_value(std::move(a)); };
  EXPECT_TRUE(invoke_handler(std::move(c)));
  if (answer.wait_for(30s) != std::future_status::ready) return Answer{false, "<not answered>"};
  return answer.get();
}

// A stand-in opener in `dir` whose body is `body` (its output goes nowhere, so that nothing
// of the test waits for it).
fs::path opener_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path script = dir / name;
  test::write_text(script, "#!/bin/sh\nexec >/dev/null 2>&1\n" + body + "\n");
  ::chmod(script.c_str(), 0700);
  return script;
}

// The state letters of this process's children that are still in the process table ('Z':
// ended but not collected).
std::string own_children() {
  std::string out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = test::read_text(entry.path() / "stat");
    if (!stat) continue;
    // "pid (comm) state ppid ...": comm ends at the last ')'.
    const auto close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == ::getpid()) out.push_back(state);
  }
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

// Without a desktop environment the opener runs the browser in the foreground for the
// browser's life. The dispatcher returns at once; the two commands answer from the opener's
// thread once its outcome is known: what it reports when it ends within 3 s, success when it
// still runs then.
TEST(BrowserCommands, AnswerOnceTheOpenerReportsWithoutHoldingTheCaller) {
  test::TempAppData appdata;
  test::TempDir dir;
  const fs::path running = opener_script(dir.path(), "running", "sleep 6");
  const fs::path failing = opener_script(dir.path(), "failing", "exit 5");
  const auto is_port = [](const Answer& a) {
    auto v = parse_json(a.text);
    return a.ok && v && v->is_number_unsigned() && v->get<unsigned>() > 0 && v->get<unsigned>() < 65536;
  };
  struct Case {
    const char* command;
    Json args;
    fs::path opener;
    std::function<bool(const Answer&)> expected;
    std::string says;
  };
  const std::vector<Case> cases{
      {"open_browser", {{"url", "https://example.test/"}}, running, [](const Answer& a) { return a == NULL_ANSWER; },
       "null"},
      {"open_browser", {{"url", "https://example.test/"}}, failing,
       [&](const Answer& a) { return a == Answer{false, failing.string() + " failed with exit status 5"}; },
       "the opener's failure"},
      {"start_auth_flow", Json::object(), running, is_port, "the port"},
      {"start_auth_flow", Json::object(), failing, is_port, "the port all the same"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " with " + c.opener.filename().string());
    platform::set_url_opener_program_for_tests(c.opener.string());
    struct Reply {
      bool after_return;
      std::thread::id thread;
      Answer answer;
    };
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::promise<Reply>>();
    auto reply = done->get_future();
    Call call;
    call.name = c.command;
    call.args = c.args;
    call.reply = [returned, done](Answer a) {
      done->set_value(Reply{returned->load(), std::this_thread::get_id(), std::move(a)});
    };
    ASSERT_TRUE(invoke_handler(std::move(call)));
    returned->store(true);
    ASSERT_EQ(reply.wait_for(30s), std::future_status::ready) << "not answered";
    Reply r = reply.get();
    EXPECT_NE(r.thread, std::this_thread::get_id()) << "the caller waited for the opener";
    if (c.opener == running) {
      EXPECT_TRUE(r.after_return) << "answered while the dispatcher still held the caller";
    }
    EXPECT_TRUE(c.expected(r.answer)) << "expected " << c.says << ", got " << (r.answer.ok ? "" : "error ")
                                      << r.answer.text;
  }
  platform::set_url_opener_program_for_tests("");
}

TEST(UrlOpener, CollectsEveryOpenerWhenItEnds) {
  // One that succeeds at once, one that fails at once, one that outlives the 3 s wait.
  test::TempDir dir;
  for (const auto& [name, body] : std::vector<std::pair<std::string, std::string>>{
           {"ok", "exit 0"}, {"failing", "exit 7"}, {"long", "sleep 4"}}) {
    platform::set_url_opener_program_for_tests(opener_script(dir.path(), name, body).string());
    (void)platform::open_url("https://example.test/" + name);
  }
  platform::set_url_opener_program_for_tests("");
  std::string left = own_children();
  for (auto deadline = std::chrono::steady_clock::now() + 20s; !left.empty() && std::chrono::steady_clock::now() < deadline;
       left = own_children())
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(left, "") << "openers left in the process table (Z: never collected)";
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

}  // namespace zc
