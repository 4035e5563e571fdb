// `device_token` against the fake service's device registration, and the "device.json"
// it keeps in the data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <filesystem>
#include <thread>

#include "auth/device_token.h"
#include "support/fake_service.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

// Each test gets a fresh data folder and fake service, and COMPUTERNAME is fixed at "DESKTOP-1" so
// that the registration label is known in advance; file() is where the record is expected to be
// written.
struct DeviceToken : ::testing::Test {
  TempAppData appdata;
  FakeService service;
  ScopedEnv computer{"COMPUTERNAME", "DESKTOP-1"};
  std::filesystem::path file() const { return appdata.folder() / "device.json"; }
  // The coroutine is wrapped so that rt::block_on can drive it. token() dereferences the optional
  // that block_on returns, so every test that calls it expects the task to have produced a value.
  static rt::Task<std::optional<Result<std::string>>> wrapped() { co_return co_await auth::device_token(); }
  Result<std::string> token() { return *rt::block_on(wrapped()); }
};

// Only an object whose "token" is a non-empty text counts as a record. Every other case is treated
// as no record at all: wrong types, a non-object, trailing text, invalid UTF-8, a byte-order mark,
// an overflowing number, or an empty file. These cause one registration and a rewrite of the file
// in compact form holding only the new token.
TEST_F(DeviceToken, StoredRecords) {
  struct Case {
    const char* stored;
    bool used;  // the stored token comes back without a request
  };
  const Case cases[] = {
      {R"({"token":"stored-1"})", true},
      {"{\n  \"other\": [1, 2],\n  \"token\": \"stored-1\"\n}\n", true},
      {R"({"token":""})", false},
      {R"({"token":5})", false},
      {R"({"token":null})", false},
      {R"(["stored-1"])", false},
      {R"({"token":"stored-1"} trailing)", false},
      {"{\"token\":\"stored-\xff\"}", false},
      {"\xEF\xBB\xBF{\"token\":\"stored-1\"}", false},  // a byte-order mark is not white space
      {R"({"token":"stored-1","n":1e400})", false},          // a number the reader cannot hold
      {"", false},
  };
  for (const auto& c : cases) {
    // The record is written before the service is cleared, so the request count reflects only this
    // case's call.
    write_text(file(), c.stored);
    service.clear();
    auto t = token();
    ASSERT_TRUE(t.ok()) << c.stored << ": " << t.error();
    EXPECT_EQ(*t, c.used ? "stored-1" : "device-token-1") << c.stored;
    EXPECT_EQ(service.requests().size(), c.used ? 0u : 1u) << c.stored;
    // The second case has extra members and line breaks, which shows that a usable record is never
    // rewritten.
    if (c.used) { EXPECT_EQ(read_text(file()), c.stored) << "a usable record is left as it is"; }
    else EXPECT_EQ(read_text(file()), R"({"token":"device-token-1"})") << c.stored;
  }
}

TEST_F(DeviceToken, RegistrationRequestAndFile) {
  auto t = token();
  ASSERT_TRUE(t.ok()) << t.error();
  auto sent = service.requests_for("device");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].target, "/auth/device.php");
  EXPECT_EQ(sent[0].body, R"({"label":"DESKTOP-1"})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(sent[0].header("Authorization"));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // Masking with 0777 drops the file-type bits, so only the permission bits are compared: the
  // record is readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Later calls read the file and send nothing.
  EXPECT_EQ(*token(), "device-token-1");
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(DeviceToken, LabelFromComputerNameOrHostName) {
  // The buffer is zeroed and gethostname is given one byte less than its size, so the name is
  // always terminated.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  struct Case {
    std::optional<std::string> computername;
    std::string label;
  };
  // Non-ASCII UTF-8 is sent as it is, and an empty COMPUTERNAME is sent empty rather than
  // replaced. The unset case and the invalid UTF-8 case both fall back to the host name.
  const Case cases[] = {
      {std::string("Büro-PC"), "Büro-PC"},
      {std::string(""), ""},
      {std::nullopt, host},
      {std::string("bad\xff"), host},
  };
  for (const auto& c : cases) {
    ScopedEnv env("COMPUTERNAME", c.computername);
    // The record is removed so that every case registers anew.
    std::filesystem::remove(file());
    service.clear();
    ASSERT_TRUE(token().ok());
    auto sent = service.requests_for("device");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Json::parse(sent[0].body), Json({{"label", c.label}}));
  }
}

// A "token" member is decisive even under a 500 status. Without one, a text "error" member is
// reported word for word, even when empty, and any other JSON gets the fixed message. A body that
// is not JSON, or a dropped connection, still yields some error.
TEST_F(DeviceToken, RegistrationReplies) {
  struct Case {
    const char* what;
    Reply reply;
    bool ok;
    const char* text;  // the token or the error text; "*": any non-empty error
  };
  const Case cases[] = {
      {"500 with a token", Reply::json({{"token", "t500"}}, 500), true, "t500"},
      {"error text", Reply::json({{"error", "Too many devices"}}, 429), false, "Too many devices"},
      {"empty error text", Reply::json({{"error", ""}}, 400), false, ""},
      {"empty token, no error", Reply::json({{"token", ""}}), false, "Could not register this device."},
      {"an array", Reply::json(Json::array({"t"})), false, "Could not register this device."},
      {"neither member", Reply::json({{"ok", true}}), false, "Could not register this device."},
      {"error not a text", Reply::json({{"error", 5}}), false, "Could not register this device."},
      {"an HTML page", Reply{502, "<html>Bad gateway</html>", {}}, false, "*"},
      {"connection dropped", Reply{200, "", {}, std::chrono::milliseconds(0), true}, false, "*"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file());
    service.on_device(c.reply);
    auto t = token();
    ASSERT_EQ(t.ok(), c.ok) << c.what;
    if (c.ok) { EXPECT_EQ(*t, c.text); }
    else if (std::string(c.text) == "*") EXPECT_FALSE(t.error().empty()) << c.what;
    else EXPECT_EQ(t.error(), c.text) << c.what;
    // The record exists exactly when a token came back.
    EXPECT_EQ(std::filesystem::exists(file()), c.ok) << c.what << ": no file without a token";
  }
}

// Root is skipped because permission bits do not stop it. Since the token cannot be kept, each of
// the two calls registers again.
TEST_F(DeviceToken, ReadOnlyFolderFailsEveryCallWithTheWriteError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::filesystem::create_directories(appdata.folder());
  std::filesystem::permissions(appdata.folder(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  for (int i = 0; i < 2; ++i) {
    auto t = token();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "Permission denied");
  }
  EXPECT_EQ(service.requests_for("device").size(), 2u);
  // Write access is restored before the checks below, so that the folder can be listed and later
  // removed.
  std::filesystem::permissions(appdata.folder(), std::filesystem::perms::owner_all);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // Nothing half-written is left behind either.
  EXPECT_TRUE(std::filesystem::is_empty(appdata.folder()));
}

// Pointing APPDATA at a regular file makes folder creation fail with ENOTDIR whatever the user is,
// and the file itself is left untouched.
TEST_F(DeviceToken, UnwritableDataFolderDropsTheNewToken) {
  // APPDATA names a file: no folder can be made under it, for root too.
  write_text(appdata.base() / "a-file", "x");
  ScopedEnv env("APPDATA", (appdata.base() / "a-file").string());
  for (int i = 0; i < 2; ++i) {
    auto t = token();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), "Not a directory");
  }
  EXPECT_EQ(service.requests_for("device").size(), 2u) << "the dropped token is not kept anywhere";
  EXPECT_EQ(read_text(appdata.base() / "a-file"), "x");
}

// Eight first calls overlap a registration that takes 200 ms. The handler numbers its tokens, so
// "t1" for every call and a single request show that the later calls waited for the first
// registration rather than starting their own.
TEST_F(DeviceToken, OverlappingFirstCallsRegisterOnce) {
  std::atomic<int> n{0};
  service.on_device([&n](const RecordedRequest&) {
    Reply r = Reply::json({{"token", "t" + std::to_string(++n)}});
    r.delay = std::chrono::milliseconds(200);
    return r;
  });
  constexpr int CALLS = 8;
  std::vector<std::thread> threads;
  // Every slot starts as an error, so a thread that never stored its result fails the ok check.
  // Each thread writes only its own slot.
  std::vector<Result<std::string>> results(CALLS, Error{"unset"});
  for (int i = 0; i < CALLS; ++i) threads.emplace_back([&, i] { results[i] = token(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, "t1");
  }
  EXPECT_EQ(service.requests_for("device").size(), 1u);
  EXPECT_EQ(read_text(file()), R"({"token":"t1"})");
}

// A FIFO with no writer and a link to /dev/zero would each block or never end a plain read, and
// the padded file is over 2 MiB. All three have to be read as no record.
TEST_F(DeviceToken, RecordsThatAreNoRegularFileAreNotWaitedFor) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> make;
  };
  const Case cases[] = {
      {"a FIFO nobody writes", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); }},
      {"a file past the size bound",
       [](const auto& p) { write_text(p, R"({"token":"big","pad":")" + std::string(2 * 1048576, 'x') + "\"}"); }},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(appdata.folder());
    c.make(file());
    service.clear();
    // Read as no record: a registration follows, whose write replaces what was there.
    auto t = token();
    ASSERT_TRUE(t.ok()) << c.what << ": " << (t ? "" : t.error());
    EXPECT_EQ(*t, "device-token-1") << c.what;
    EXPECT_EQ(service.requests_for("device").size(), 1u) << c.what;
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing, so each case starts with no record.
    std::filesystem::remove_all(file(), ec);
  }
}

// Device registration, the web service being stalled: it is bounded, the calls that waited
// for it answer its failure, and the next call registers again.
TEST_F(DeviceToken, AStalledRegistrationEndsAndReleasesTheWaitingCalls) {
  // Only the first request stalls, for 60 s. The calls must all end well inside the 40 s wait with
  // "timed out", which bounds the registration below that.
  std::atomic<int> calls{0};
  service.on_device([&](const RecordedRequest&) {
    if (calls++ == 0) return Reply{200, R"({"token":"late"})", {}, std::chrono::seconds(60)};
    return Reply::json({{"token", "device-token-2"}});
  });
  // Three overlapping first calls: one registers, two wait for it.
  std::vector<std::future<Result<std::string>>> waiting;
  // std::launch::async puts each call on its own thread, so the three really do overlap.
  for (int i = 0; i < 3; ++i) waiting.push_back(std::async(std::launch::async, [this] { return token(); }));
  for (auto& w : waiting) {
    ASSERT_EQ(w.wait_for(std::chrono::seconds(40)), std::future_status::ready) << "a call still waits";
    auto t = w.get();
    ASSERT_FALSE(t.ok());
    EXPECT_NE(t.error().find("timed out"), std::string::npos) << t.error();
  }
  // The two calls that waited share the first call's failure instead of each registering in turn.
  EXPECT_EQ(service.requests_for("device").size(), 1u) << "the waiting calls did not register in turn";
  EXPECT_FALSE(std::filesystem::exists(file()));
  // The service answers again: the next call registers.
  auto t = token();
  ASSERT_TRUE(t.ok()) << t.error();
  // The counter is now past zero, so this call gets the prompt second reply.
  EXPECT_EQ(*t, "device-token-2");
}

}  // namespace
}  // namespace zc::test
