// The data folder, "session.json" and "connector.log".
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <future>

#include <limits>
#include <regex>
#include <thread>
#include <vector>

#include "main/shell_commands.h"
#include "store/data_folder.h"
#include "store/log.h"
#include "store/session.h"
#include "support/temp_env.h"

namespace fs = std::filesystem;
namespace zc {
using store::Session;

namespace {

// The cases pin the lookup order: a non-empty, valid APPDATA first, then XDG_CONFIG_HOME, then
// HOME with ".config" added, then the current folder. The same sub-folder name goes under each of
// them. Each braced block holds its own ScopedEnv objects, so one case's settings stay inside that
// block.
TEST(DataFolder, FollowsAppDataAndFallsBack) {
  test::TempDir dir;
  {
    test::ScopedEnv appdata("APPDATA", dir.path().string());
    // Asking for the file's path also creates its folder. The next check relies on that side
    // effect, not on any explicit create call.
    EXPECT_EQ(store::session_json_path(), dir.path() / "zobrin-connector" / "session.json");
    EXPECT_TRUE(fs::is_directory(dir.path() / "zobrin-connector"));
  }
  {
    // A nested APPDATA that does not exist yet shows that missing parent folders are created along
    // with the app's folder.
    test::ScopedEnv appdata("APPDATA", (dir.path() / "a" / "b").string());
    EXPECT_EQ(store::device_json_path(), dir.path() / "a" / "b" / "zobrin-connector" / "device.json");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "zobrin-connector")) << "parents are created";
  }
  {
    // An empty APPDATA is used as it stands: "" joined with the folder name gives the bare
    // relative "zobrin-connector". The last case gives "./zobrin-connector" instead, so an empty
    // value does not fall through to the later variables.
    test::ScopedEnv appdata("APPDATA", "");
    EXPECT_EQ(store::data_folder(), fs::path("zobrin-connector"));
  }
  {
    // The explicit length keeps both bytes in the value. The value is not valid UTF-8, so the
    // lookup moves on to XDG_CONFIG_HOME.
    test::ScopedEnv appdata("APPDATA", std::string("\xff\xfe", 2));
    test::ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    EXPECT_EQ(store::data_folder(), dir.path() / "zobrin-connector") << "invalid UTF-8 counts as unset";
  }
  {
    // std::nullopt removes the variable, which is different from setting it to an empty string.
    test::ScopedEnv appdata("APPDATA", std::nullopt);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(store::data_folder(), dir.path() / ".config" / "zobrin-connector");
  }
  {
    test::ScopedEnv appdata("APPDATA", std::nullopt);
    test::ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    test::ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(store::data_folder(), fs::path(".") / "zobrin-connector");
  }
}

TEST(SessionFile, WritesTheFileFormByteForByte) {
  Session s{"t\"o\\k\n\x01", -42, "Zoë /\x7f", "user\ttab"};
  EXPECT_EQ(store::session_file_text(s),
            "{\n  \"token\": \"t\\\"o\\\\k\\n\\u0001\",\n  \"user_id\": -42,\n"
            "  \"display_name\": \"Zoë /\x7f\",\n  \"username\": \"user\\ttab\"\n}");
}

// The cases cover empty strings, both ends of the signed 64-bit range and every short escape. Each
// save replaces the previous one, and each is loaded back and compared field by field.
TEST(SessionFile, RoundTripsThroughTheFileWithOwnerOnlyAccess) {
  test::TempAppData appdata;
  const std::vector<Session> cases = {
      {"", 0, "", ""},
      {"tok", std::numeric_limits<std::int64_t>::max(), "Big", "big"},
      {"tok", std::numeric_limits<std::int64_t>::min(), "Small", "small"},
      {"q\"b\\c\b\f\n\r\t\x1f", -1, "Ünïcødé ✓ 𝄞", "/slash"},
  };
  for (const auto& s : cases) {
    ASSERT_TRUE(store::save_session(s).ok());
    auto loaded = store::load_session();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);
  }
  // The mode is checked once, after several saves, so it must hold for a file that has been
  // rewritten too. 0600 means read and write for the owner only.
  struct stat st;
  ASSERT_EQ(::stat(store::session_json_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing but the file itself is left in the folder (no temporary files).
  int entries = 0;
  // The comparison is a bool, which adds 1 for any entry other than the session file.
  for (auto& e : fs::directory_iterator(appdata.folder())) entries += e.path().filename() != "session.json";
  EXPECT_EQ(entries, 0);
}

TEST(SessionFile, FailedWriteKeepsTheOldFile) {
  test::TempAppData appdata;
  ASSERT_TRUE(store::save_session({"old", 1, "a", "b"}).ok());
  // A file-size limit makes the write of the new file fail part-way (this works for root
  // too, unlike folder modes).
  struct rlimit old_limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the test
  // process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // A 16-byte soft limit is far below the text of a 1000-character token, so the new file cannot
  // be written in full.
  small.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = store::save_session({std::string(1000, 'n'), 2, "c", "d"});
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(r.ok());
  // The old record still loads. This shows the failed save neither truncated nor replaced the file
  // in place.
  ASSERT_TRUE(store::load_session());
  EXPECT_EQ(store::load_session()->token, "old");
  int entries = 0;
  for (auto& e : fs::directory_iterator(appdata.folder())) entries += e.path().filename() != "session.json";
  EXPECT_EQ(entries, 0) << "the temporary file is removed";
}

// One load case. A missing file (std::nullopt) is a different case from an empty one.
struct LoadCase {
  const char* name;
  std::optional<std::string> file;  // none: no file
  bool loads;
};

// load_session gives no value for every malformed form rather than reporting an error. An array of
// exactly four fields is accepted as well as the object form. Duplicate keys, trailing text,
// invalid UTF-8 and a leading byte-order mark are all rejected.
TEST(SessionFile, LoadsOnlyWellFormedRecords) {
  const std::vector<LoadCase> cases = {
      {"missing file", std::nullopt, false},
      {"empty", "", false},
      {"null", "null", false},
      {"empty object", "{}", false},
      {"user_id as string", R"({"token":"t","user_id":"5","display_name":"d","username":"u"})", false},
      {"user_id fraction", R"({"token":"t","user_id":5.0,"display_name":"d","username":"u"})", false},
      {"extra keys, any order, whitespace",
       "\n\t {\"username\":\"u\", \"x\": {\"deep\": [1, null, true]}, \"display_name\":\"d\",\r\n"
       "\"user_id\": 7, \"token\":\"t\"}  \n",
       true},
      {"array of four", R"(["t", 7, "d", "u"])", true},
      {"array of three", R"(["t", 7, "d"])", false},
      {"array of five", R"(["t", 7, "d", "u", "x"])", false},
      {"duplicate key", R"({"token":"t","token":"t","user_id":7,"display_name":"d","username":"u"})", false},
      {"trailing text", R"({"token":"t","user_id":7,"display_name":"d","username":"u"} x)", false},
      {"invalid UTF-8", std::string("{\"token\":\"\xff\",\"user_id\":7,\"display_name\":\"d\",\"username\":\"u\"}"), false},
      {"byte-order mark", "\xEF\xBB\xBF{\"token\":\"t\",\"user_id\":7,\"display_name\":\"d\",\"username\":\"u\"}", false},
  };
  for (const auto& c : cases) {
    test::TempAppData appdata;
    if (c.file) test::write_text(appdata.folder() / "session.json", *c.file);
    EXPECT_EQ(store::load_session().has_value(), c.loads) << c.name;
  }
}

TEST(ParseSession, ErrorTextsNameTheFaultAndItsPlace) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5", "invalid type: integer `5`, expected struct Session at line 1 column 1"},
      {"\"s\"", "invalid type: string \"s\", expected struct Session at line 1 column 3"},
      {"{}", "missing field `token` at line 1 column 2"},
      {R"({"token":"t","user_id":1,"username":"u"})", "missing field `display_name` at line 1 column 40"},
      {R"({"token":"t","token":"t"})", "duplicate field `token` at line 1 column 20"},
      {R"({"token":1})", "invalid type: integer `1`, expected a string at line 1 column 10"},
      {R"({"user_id":"5"})", "invalid type: string \"5\", expected i64 at line 1 column 14"},
      {R"({"user_id":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 14"},
      {R"({"user_id":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 30"},
      {R"(["t",1])", "invalid length 2, expected struct Session with 4 elements at line 1 column 7"},
      {R"(["t",1,"d","u","x"])", "trailing characters at line 1 column 16"},
      {"{\"token\":\"t\",\"user_id\":1,\"display_name\":\"d\",\"username\":\"u\"}\n  x",
       "trailing characters at line 2 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"token\":", "EOF while parsing a value at line 1 column 9"},
  };
  for (const auto& [text, want] : cases) {
    auto r = store::parse_session(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), want) << text;
  }
}

// Eight threads each write 200 lines of 300 identical letters, so the file must hold exactly 1600
// whole lines. Any interleaving breaks a line's full regex match or its letter run.
TEST(LogLine, AppendsTimestampedLinesWithoutInterleaving) {
  test::TempAppData appdata;
  constexpr int THREADS = 8, LINES = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([t] {
      // 'a' + t gives each thread its own letter, a to h, so bytes from two threads mixed in one
      // line fail the check on m[3].
      std::string msg = "thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
      for (int i = 0; i < LINES; ++i) store::log_line(msg);
    });
  for (auto& th : threads) th.join();
  auto text = test::read_text(appdata.folder() / "connector.log");
  ASSERT_TRUE(text);
  // regex_match must cover the whole line: a bracketed digit stamp, then the message exactly as it
  // was given.
  std::regex line_re(R"(\[(\d+)\] thread (\d) ([a-z]+))");
  std::istringstream in(*text);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, line_re)) << line.substr(0, 80);
    int t = std::stoi(m[2]);
    EXPECT_EQ(m[3].str(), std::string(300, 'a' + t));
    // The stamp must be a real clock reading, not zero or a small counter.
    EXPECT_GT(std::stoll(m[1]), 1600000000);
    ++count;
  }
  EXPECT_EQ(count, THREADS * LINES);
  // The last line also ends with a newline, so no line was left cut off.
  EXPECT_EQ(text->back(), '\n');
}

// A folder at the log's path makes opening the log fail. The test only requires that log_line
// returns and leaves the folder as it was.
TEST(LogLine, IgnoresALogItCannotOpen) {
  test::TempAppData appdata;
  fs::create_directories(appdata.folder() / "connector.log");  // a folder in the file's way
  store::log_line("nowhere to go");  // returns without effect and without an error
  EXPECT_TRUE(fs::is_directory(appdata.folder() / "connector.log"));
}

}  // namespace

// A data file that is no regular file, or far larger than any real one, reads as no
// session at once: nothing waits for a writer, nothing grows without end.
TEST(SessionFile, OnlyRegularFilesOfABoundedSizeAreRead) {
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO nobody writes", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"a folder", [](const auto& p) { std::filesystem::create_directory(p); }},
      {"a file past the bound",
       [](const auto& p) {
         // The name alone is DATA_FILE_MAX_BYTES characters long, so with the JSON around it the
         // file is strictly larger than the bound.
         test::write_text(p, R"({"token":"t","user_id":7,"display_name":"d","username":")" +
                                 std::string(store::DATA_FILE_MAX_BYTES, 'u') + "\"}");
       }},
  };
  for (const auto& c : cases) {
    test::TempAppData appdata;
    std::filesystem::create_directories(appdata.folder());
    c.make(appdata.folder() / "session.json");
    // Run off this thread, so that a read that blocks fails the test instead of hanging it.
    auto done = std::make_shared<std::promise<std::pair<bool, Result<Json>>>>();
    auto answer = done->get_future();
    // The promise is held through a shared_ptr and the thread is detached, so a read that hangs
    // can outlive this loop iteration without keeping the test from ending.
    std::thread([done] { done->set_value({store::load_session().has_value(), shell_commands::get_session()}); }).detach();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name << " blocks";
    auto [loaded, session] = answer.get();
    EXPECT_FALSE(loaded) << c.name;
    EXPECT_FALSE(session.ok()) << c.name;
  }
  // Reading a device directly reports NOT_REGULAR_TEXT as the error, not the device's endless
  // content.
  EXPECT_EQ(store::read_file("/dev/zero").error(), store::NOT_REGULAR_TEXT);
}

}  // namespace zc
