// The updater against the fake service over HTTPS (test CA): the manifest check, the
// package download with its events, its time limits against a service that stalls, its
// redirects (https only), the signature check with the build's test key (made by the
// minisign tool when the build tree was configured), and the installation into a copy of
// a program in a temporary folder, which restarts into the new file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "config/config.h"
#include "support/base64.h"
#include "support/fake_service.h"
#include "support/temp_env.h"
#include "update/updater.h"

// The test's environment, handed to spawned programs so that posix_spawnp can find minisign,
// unshare and sh on PATH.
extern char** environ;

namespace zc::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A reply with only status and body; headers, delay and dropping keep their defaults.
Reply service_reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
using update::Update;

// Runs a program with arguments (no shell) and waits for it; answers its exit code. Its
// standard output goes to `output` when one is named.
int run_program(std::vector<std::string> args, std::chrono::seconds limit = 30s, const fs::path& output = {}) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 of the child is opened on the output file, created or truncated, so each run
  // writes afresh.
  if (!output.empty()) posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawnp returns an error number instead of setting errno, so any nonzero result is a
  // failed start: -1.
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  // Polls with WNOHANG every 20 ms instead of blocking, so the time limit holds. A program still
  // running at the deadline is killed and reaped, giving -2.
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return -2;
    }
    std::this_thread::sleep_for(20ms);
  }
  // -3 when the program ended by a signal instead of exiting.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -3;
}

// Sorted names, so comparisons do not depend on directory order; used to show nothing was left
// beside a program.
std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Updater : ::testing::Test {
  FakeService service;
  TempDir dir;
  // Members initialize in declaration order, so service must stay above this line for its server
  // to exist here.
  std::string package_url = service.server().base_url() + "/packages/zobrin-connector";

  // A minisign signature of `bytes` by `key` (the build's test key by default), Base64.
  std::string sign(const std::string& bytes, const std::string& key = ZOBRIN_TEST_KEY_DIR "/test.key",
                   const std::string& trusted = "zobrin-connector 0.2.54") {
    // Every call writes the same two files in the fixture's folder, overwriting the last. The
    // edited-comment case reads to-sign.minisig right after a call. The trusted comment defaults
    // to the version the manifests offer.
    auto pkg = dir.path() / "to-sign";
    write_text(pkg, bytes);
    EXPECT_EQ(run_program({"minisign", "-S", "-s", key, "-m", pkg.string(), "-x", (dir.path() / "to-sign.minisig").string(),
                   "-t", trusted}),
              0);
    return base64(read_text(dir.path() / "to-sign.minisig").value_or(""));
  }
  Json manifest(const std::string& version, const std::string& signature) {
    // Only the linux-x86_64 entry points at the fake service; the other platform's entry has a
    // reserved .invalid host and a dummy signature.
    return Json{{"version", version},
                {"notes", "Faster syncs"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{"windows-x86_64", {{"url", "https://elsewhere.invalid/x.exe"}, {"signature", "x"}}},
                  {"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}};
  }
  void serve(const Json& m, const std::string& package) {
    service.server().route("/update.json", Reply::json(m));
    // The last two fields, as the other tests use them, are a delay before answering and whether
    // to drop the connection: here none and no.
    service.server().route("/packages/zobrin-connector", Reply{200, package, {{"Content-Type", "application/octet-stream"}}, 0ms, false});
  }
  // Blocks on the check with the built-in settings; the tests expect those to point at the fake
  // service's /update.json.
  Result<std::optional<Update>> check() { return rt::block_on(update::check_for_update(update::builtin_updater_settings())); }
  Update found() {
    auto r = check();
    EXPECT_TRUE(r && *r) << (r ? "no update" : r.error());
    // After a recorded failure a default Update is returned, so the caller can go on without
    // crashing.
    return r && *r ? **r : Update{};
  }
};

std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  unsigned x = 12345;
  // A fixed seed makes the same bytes on every run, keeping the 16 bits above the lowest of each
  // step. Unsigned overflow wraps, which is defined behavior.
  for (auto& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  return s;
}

TEST_F(Updater, FindsANewerVersionAtTheOneAddress) {
  serve(manifest("0.2.54", "c2ln"), "");
  // The reported current version is 0.2.53, the version every manifest here is compared against.
  auto u = found();
  EXPECT_EQ(update::update_json(u).dump(),
            R"({"body":"Faster syncs","currentVersion":"0.2.53","date":"2026-12-01T10:00:00Z","version":"0.2.54"})");
  EXPECT_EQ(u.manifest.url, package_url);
  found();
  auto reqs = service.requests();
  // Two checks make exactly two GETs of the manifest: a check never fetches the package.
  ASSERT_EQ(reqs.size(), 2u);
  for (auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/update.json");
  }
}

TEST_F(Updater, OlderEqualAndNoContentMeanNoUpdate) {
  // Equal versions, including a "v" prefix or build metadata, are no update. A pre-release of
  // 0.2.53 ranks below 0.2.53, as semantic versioning orders them.
  for (const char* v : {"0.2.52", "0.2.53", "v0.2.53", "0.2.53+rebuild.2", "0.2.53-rc.9", "0.1.99"}) {
    serve(manifest(v, "c2ln"), "");
    auto r = check();
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_FALSE(*r) << v;
  }
  // Here a pre-release of 0.2.54 is still above 0.2.53.
  for (const char* v : {"0.2.54-rc.1", "v0.3.0", "1.0.0"}) {
    serve(manifest(v, "c2ln"), "");
    auto r = check();
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_TRUE(*r) << v;
  }
  // 204 with no body means no update, not an error.
  service.server().route("/update.json", service_reply(204, ""));
  auto none = check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
}

TEST_F(Updater, FailedChecksSayWhy) {
  struct Case { Reply reply; std::string says; };
  for (const auto& c : std::vector<Case>{
           {service_reply(500, "oops"), "HTTP 500"},
           {service_reply(404, "{}"), "HTTP 404"},
           {service_reply(200, "<html>"), "not JSON"},
           {Reply::json({{"version", "0.2.54"}, {"platforms", {{"darwin-aarch64", {}}}}}), "no package for linux-x86_64"},
           {Reply::json({{"version", "soon"}, {"platforms", Json::object()}}), "not a semantic version"},
       }) {
    service.server().route("/update.json", c.reply);
    auto r = check();
    ASSERT_FALSE(r) << c.says;
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
  }
  // A service whose certificate nobody trusts.
  HttpServer untrusted(Tls::untrusted);
  untrusted.route("/update.json", Reply::json(manifest("0.2.54", "c2ln")));
  auto settings = update::builtin_updater_settings();
  settings.manifest_url = untrusted.base_url() + "/update.json";
  auto r = rt::block_on(update::check_for_update(settings));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("certificate"), std::string::npos) << r.error();
}

struct Events {
  std::mutex m;
  std::vector<Json> list;
  // The sink holds this, so Events must outlive the download. The list is locked because a
  // download on another thread may call the sink while a test reads.
  update::DownloadEvents sink() {
    return [this](const Json& e) {
      std::lock_guard lock(m);
      list.push_back(e);
    };
  }
};

TEST_F(Updater, ProgressEventsAddUpToThePackage) {
  // 700 KiB plus 17 bytes, an uneven size that must still be accounted for to the last byte.
  std::string package = random_bytes(700 * 1024 + 17);
  serve(manifest("0.2.54", sign(package)), package);
  Events events;
  auto bytes = rt::block_on(update::download_package(package_url, events.sink()));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  // The download must report Started, then Progress pieces, then Finished; 4 means at least two
  // pieces.
  ASSERT_GE(events.list.size(), 4u);  // Started, pieces, Finished
  EXPECT_EQ(events.list.front().dump(), R"({"data":{"contentLength":)" + std::to_string(package.size()) +
                                            R"(},"event":"Started"})");
  EXPECT_EQ(events.list.back().dump(), R"({"event":"Finished"})");
  std::size_t sum = 0;
  // Every event between the first and the last is Progress, and their chunk lengths add up to the
  // package size.
  for (std::size_t i = 1; i + 1 < events.list.size(); ++i) {
    EXPECT_EQ(events.list[i]["event"], "Progress");
    sum += events.list[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, package.size());
}

TEST_F(Updater, AMissingPackageFailsWithItsStatus) {
  serve(manifest("0.2.54", "c2ln"), "");
  service.server().route("/packages/zobrin-connector", service_reply(404, "not here"));
  Events events;
  auto bytes = rt::block_on(update::download_package(package_url, events.sink()));
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().find("404"), std::string::npos) << bytes.error();
  // A failed status gives no events at all, not even Started.
  EXPECT_TRUE(events.list.empty());
}

TEST_F(Updater, ASlowPackageHoldsNothingElseUp) {
  std::string package = random_bytes(64 * 1024);
  serve(manifest("0.2.54", sign(package)), package);
  // The head comes only after 1500 ms, long after the check below.
  service.server().route("/packages/zobrin-connector", Reply{200, package, {}, 1500ms, false});
  Events events;
  std::optional<Result<std::string>> downloaded;
  std::thread downloader([&] { downloaded.emplace(rt::block_on(update::download_package(package_url, events.sink()))); });
  std::this_thread::sleep_for(200ms);
  // A check while the package is still on its way answers at once.
  found();
  {
    std::lock_guard lock(events.m);
    EXPECT_TRUE(events.list.empty()) << "events before the package's head";
  }
  // Joined before reading downloaded, which only the thread writes.
  downloader.join();
  ASSERT_TRUE(downloaded && *downloaded) << (downloaded ? downloaded->error() : "");
  EXPECT_EQ(**downloaded, package);
}

// A program file in a temporary folder, to be replaced.
struct InstallTarget {
  fs::path folder, file;
  std::string old_bytes = "#!/bin/sh\necho old program\n";
  // The old program is a small script with mode 0755, set explicitly, so the test can compare
  // bytes and permissions afterwards.
  explicit InstallTarget(const fs::path& base) : folder(base / "app"), file(folder / "zobrin-connector") {
    fs::create_directories(folder);
    write_text(file, old_bytes);
    fs::permissions(file, fs::perms(0755));
  }
  // The program's path and an argument list holding that path alone.
  update::ProgramTarget target() const { return {file, {file.string()}}; }
  void expect_intact() const {
    EXPECT_EQ(read_text(file), old_bytes);
    // No temporary or backup file may stay beside the program after a failed install.
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"zobrin-connector"});
  }
};

TEST_F(Updater, NothingIsInstalledFromATamperedOrFailedDownload) {
  std::string package = "#!/bin/sh\necho new program\n" + random_bytes(40000);
  std::string good = sign(package);
  // Another key pair, made here.
  auto other_pub = dir.path() / "other.pub", other_key = dir.path() / "other.key";
  // A second key pair made on the spot, without a password (-W) and overwriting any earlier one
  // (-f).
  ASSERT_EQ(run_program({"minisign", "-G", "-f", "-W", "-p", other_pub.string(), "-s", other_key.string()}), 0);
  std::string by_other = sign(package, other_key.string());
  std::string edited = [&] {
    // Re-signing with the test key puts a valid signature in to-sign.minisig, whose trusted
    // comment is then edited.
    sign(package);
    auto file = read_text(dir.path() / "to-sign.minisig").value_or("");
    // The third line (the first holds "untrusted comment: ").
    auto at = file.find("\ntrusted comment: ") + 18;
    file.replace(at, file.find('\n', at) - at, "zobrin-connector 9.9.9");
    return base64(file);
  }();
  std::string flipped = package;
  // One bit flipped inside the random tail, after the script lines.
  flipped[30000] ^= 0x04;
  HttpServer untrusted(Tls::untrusted);
  untrusted.route("/p", service_reply(200, package));

  // Each case must fail with its phrase in the error and leave the old program as it was. In the
  // certificate case the URL points at the untrusted server, so the reply routed on the service is
  // unused.
  struct Case { std::string what, url, signature; Reply reply; std::string says; };
  for (const auto& c : std::vector<Case>{
           {"signed by another key", package_url, by_other, service_reply(200, package), "another key"},
           {"edited trusted comment", package_url, edited, service_reply(200, package), "trusted comment"},
           {"flipped byte", package_url, good, service_reply(200, flipped), "does not match"},
           {"truncated package", package_url, good, service_reply(200, package.substr(0, 20000)), "does not match"},
           {"connection dropped", package_url, good, Reply{200, "", {}, 0ms, true}, "update download failed"},
           {"missing package", package_url, good, service_reply(404, "gone"), "404"},
           {"untrusted certificate", untrusted.base_url() + "/p", good, Reply{}, "certificate"},
       }) {
    SCOPED_TRACE(c.what);
    TempDir base;
    InstallTarget target(base.path());
    service.server().route("/packages/zobrin-connector", c.reply);
    Update u;
    u.current_version = "0.2.53";
    u.manifest.url = c.url;
    u.manifest.signature = c.signature;
    // No events sink; only the result and the folder are checked.
    auto r = rt::block_on(update::download_and_install(update::builtin_updater_settings(), u, {}, target.target()));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    target.expect_intact();
  }
}

// A helper program built beside the tests, copied over the target so that it updates itself when
// run.
fs::path updatable() { return fs::path(ZOBRIN_BINARY_DIR) / "zobrin-test-updatable"; }
// A package that runs zobrin-test-restarted: it reports its arguments and descriptors.
std::string restarted_package() { return "#!" ZOBRIN_BINARY_DIR "/zobrin-test-restarted\n"; }

TEST_F(Updater, InstallsOverTheProgramAndRestartsIt) {
  // The package is a single #! line, so running the installed file starts the restarted helper.
  // The helper reports its arguments and open descriptors on standard output.
  std::string package = restarted_package();
  serve(manifest("0.2.54", sign(package)), package);
  InstallTarget target(dir.path());
  fs::copy_file(updatable(), target.file, fs::copy_options::overwrite_existing);
  auto log = dir.path() / "connector.log";
  auto out = dir.path() / "restarted.out";
  // Exit code 0 is expected of the whole run, old program through restart; standard output goes to
  // restarted.out.
  EXPECT_EQ(run_program({target.file.string(), log.string(), "--quiet"}, 30s, out), 0);
  // The old program held descriptors without close-on-exec (its log among them); the new
  // one starts with the standard three alone, and with the same arguments.
  auto text = read_text(log).value_or("");
  ASSERT_TRUE(text.starts_with("old started\ninheritable descriptors: ")) << text;
  // The old program must report a nonzero count, or the "0 1 2" check below would prove nothing.
  EXPECT_NE(text, "old started\ninheritable descriptors: 0\n");
  EXPECT_EQ(text.find("update failed"), std::string::npos) << text;
  auto reported = read_text(out).value_or("");
  constexpr std::string_view prefix = "ZOBRIN-TEST restarted ";
  ASSERT_TRUE(reported.starts_with(prefix)) << reported;
  // Skips the pid, which differs on every run; the rest is the arguments and the descriptor list.
  auto after_pid = reported.find(' ', prefix.size());
  EXPECT_EQ(reported.substr(after_pid + 1), log.string() + " --quiet\nZOBRIN-TEST descriptors 0 1 2\n") << reported;
  EXPECT_EQ(read_text(target.file), package);
  // The replaced file keeps mode 0755, and nothing else is left in the folder.
  EXPECT_EQ(fs::status(target.file).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(files_in(target.folder), std::vector<std::string>{"zobrin-connector"});
}

TEST_F(Updater, AFolderThatCannotBeWrittenKeepsTheOldProgram) {
  // A package that leaves a line in the log if it is ever run.
  std::string package = "#!/bin/sh\nprintf 'app started\\n' >> \"$1\"\n";
  serve(manifest("0.2.54", sign(package)), package);
  InstallTarget target(dir.path());
  fs::copy_file(updatable(), target.file, fs::copy_options::overwrite_existing);
  auto old_bytes = read_text(target.file);
  auto log = dir.path() / "connector.log";
  int rc;
  if (::geteuid() == 0) {
    // Permissions do not stop root: the folder becomes a read-only mount in a mount
    // namespace of the program's own.
    std::string f = target.folder.string();
    // In the script, "sh" becomes $0, the folder $1, the program $2 and the log $3. Making mounts
    // private first keeps the read-only bind inside the new namespace.
    rc = run_program({"unshare", "-m", "sh", "-c",
              "mount --make-rprivate / && mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\" \"$3\"",
              "sh", f, target.file.string(), log.string()});
  } else {
    // Mode 0555 stops an ordinary user from creating files in the folder. The mode is restored
    // afterwards so that the folder can be removed.
    fs::permissions(target.folder, fs::perms(0555));
    rc = run_program({target.file.string(), log.string()});
    fs::permissions(target.folder, fs::perms(0755));
  }
  // 3 is the exit code expected when the update cannot be written.
  EXPECT_EQ(rc, 3);
  auto text = read_text(log).value_or("");
  EXPECT_EQ(text.find("app started"), std::string::npos) << text;
  EXPECT_NE(text.find("update failed: cannot write the update beside the program in " + target.folder.string()),
            std::string::npos)
      << text;
  EXPECT_EQ(read_text(target.file), old_bytes);
  EXPECT_EQ(files_in(target.folder), std::vector<std::string>{"zobrin-connector"});
}

}  // namespace
}  // namespace zc::test

namespace zc::test {
namespace {

// Limits short enough for a test: a check ends after a second, a download that moves
// under 1 KiB/s for a second fails.
update::UpdaterSettings short_limits() {
  // Built-in settings with only the check, connect and slow-transfer limits shortened, so stalls
  // fail within about a second.
  auto s = update::builtin_updater_settings();
  s.limits.check = 1000ms;
  s.limits.connect = 1000ms;
  s.limits.slow_period = 1s;
  return s;
}

// A raw head that announces the full length, so a stalled answer can promise bytes it never sends.
std::string http_head(std::size_t content_length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
         std::to_string(content_length) + "\r\n\r\n";
}

// A redirect carries a status and a Location only, with an empty body.
Reply redirect(int status, std::string to) {
  Reply r;
  r.status = status;
  r.headers = {{"Location", std::move(to)}};
  return r;
}

TEST_F(Updater, AStalledCheckFailsInTime) {
  std::string body = write_compact(manifest("0.2.54", "c2ln"));
  struct Case { std::string what, bytes; };
  for (const auto& c : std::vector<Case>{
           {"nothing after the handshake", ""},
           {"the head alone", http_head(body.size())},
           {"half the manifest", http_head(body.size()) + body.substr(0, body.size() / 2)},
       }) {
    SCOPED_TRACE(c.what);
    // The server sends these bytes after the TLS handshake and then nothing more. Cases cover
    // nothing, a head alone, and half a body.
    service.server().stall("/update.json", c.bytes);
    auto r = rt::block_on(update::check_for_update(short_limits()));
    ASSERT_FALSE(r);
    // Each stall must end as a timeout of the check.
    EXPECT_TRUE(r.error().starts_with("update check failed: ")) << r.error();
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  }
}

TEST_F(Updater, AStalledDownloadFailsInTimeAndInstallsNothing) {
  std::string package = random_bytes(100000);
  std::string signature = sign(package);
  struct Case { std::string what, bytes; bool started; };
  int n = 0;
  for (const auto& c : std::vector<Case>{
           {"nothing after the handshake", "", false},
           {"the head alone", http_head(package.size()), true},
           {"a fifth of the package", http_head(package.size()) + package.substr(0, package.size() / 5), true},
       }) {
    SCOPED_TRACE(c.what);
    TempDir base;
    InstallTarget target(base.path());
    // Each case gets its own path, so the stall routes of different cases do not collide.
    std::string path = "/packages/stalled-" + std::to_string(++n);
    service.server().stall(path, c.bytes);
    Update u;
    u.current_version = "0.2.53";
    u.manifest.url = service.server().base_url() + path;
    u.manifest.signature = signature;
    Events events;
    auto r = rt::block_on(update::download_and_install(short_limits(), u, events.sink(), target.target()));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("update download failed: ")) << r.error();
    // A stalled download is reported as too slow, not timed out, and the old program stays.
    EXPECT_NE(r.error().find("too slow"), std::string::npos) << r.error();
    target.expect_intact();
    std::lock_guard lock(events.m);
    // Started comes only once a head has arrived. Finished never comes for a failed download.
    EXPECT_EQ(!events.list.empty() && events.list.front()["event"] == "Started", c.started);
    for (const auto& e : events.list) EXPECT_NE(e["event"], "Finished");
  }
}

TEST_F(Updater, APackageAboveTheLimitIsTooLargeWithOrWithoutItsSize) {
  auto settings = short_limits();
  // 64 × 1024 = 65536 bytes. 70000 bytes is above the limit and 60000 below it.
  settings.limits.max_package_bytes = 64 * 1024;
  // One chunk with its size in hex (70000 is 11170). A complete body ends with the zero-length
  // chunk. Without it the transfer never ends, so the size limit must stop it.
  auto chunked = [](const std::string& bytes, bool complete) {
    std::ostringstream hex;
    hex << std::hex << bytes.size();
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + hex.str() + "\r\n" + bytes + "\r\n" +
           (complete ? "0\r\n\r\n" : "");
  };
  std::string big = random_bytes(70000), small = random_bytes(60000);
  service.server().route("/packages/announced", service_reply(200, big));
  service.server().stall("/packages/unannounced", chunked(big, false));
  service.server().stall("/packages/unannounced-small", chunked(small, true));

  struct Case { std::string path, says; };
  for (const auto& c : std::vector<Case>{
           {"/packages/announced", "the update package is too large (70000 bytes)"},
           {"/packages/unannounced", "the update package is too large (more than 65536 bytes)"},
       }) {
    SCOPED_TRACE(c.path);
    auto r = rt::block_on(update::download_package(service.server().base_url() + c.path, {}, settings.limits));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.says);
  }
  Events events;
  auto r = rt::block_on(
      update::download_package(service.server().base_url() + "/packages/unannounced-small", events.sink(), settings.limits));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, small);
  // A chunked answer has no known length, so Started reports null.
  EXPECT_EQ(events.list.front().dump(), R"({"data":{"contentLength":null},"event":"Started"})");
}

// The release addresses on the service redirect to a download host of their own port:
// /hop/1 leads there, /hop/N to /hop/N-1.
struct Redirected : Updater {
  // A second trusted HTTPS server, on its own port, as the download host.
  HttpServer downloads{Tls::trusted};
  // A server without TLS, to show that it is never contacted.
  HttpServer plain{Tls::off};
  std::string package = "#!/bin/sh\necho new program\n" + random_bytes(5000);
  Redirected() {
    downloads.route("/files/zobrin-connector", service_reply(200, package));
    plain.route("/files/zobrin-connector", service_reply(200, package));
    service.server().route("/hop/1", redirect(302, downloads.base_url() + "/files/zobrin-connector"));
    // Hop i uses statuses[i % 5]: 2→303, 3→307, 4→308, 5→301 and 6→302. So /hop/5 takes five
    // redirects to the file, and /hop/6 takes six.
    const int statuses[] = {301, 302, 303, 307, 308};
    for (int i = 2; i <= 6; ++i)
      service.server().route("/hop/" + std::to_string(i), redirect(statuses[i % 5], "/hop/" + std::to_string(i - 1)));
    service.server().route("/to-http", redirect(302, plain.base_url() + "/files/zobrin-connector"));
  }
  std::string at(const std::string& path) { return service.server().base_url() + path; }
  // Signs the current package each time and runs download, check and install with the short
  // limits.
  Result<update::ProgramTarget> install(const std::string& url, const InstallTarget& target) {
    Update u;
    u.current_version = "0.2.53";
    u.manifest.url = url;
    u.manifest.signature = sign(package);
    return rt::block_on(update::download_verify_install(short_limits(), u, {}, target.target()));
  }
};

TEST_F(Redirected, APackageBehindRedirectsToHttpsInstalls) {
  for (const char* path : {"/hop/1", "/hop/2", "/hop/5"}) {
    SCOPED_TRACE(path);
    TempDir base;
    InstallTarget target(base.path());
    auto r = install(at(path), target);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(read_text(target.file), package);
  }
  // Three installs, one request each on the download host, whatever number of hops came before.
  EXPECT_EQ(downloads.request_count(), 3u);
}

TEST_F(Redirected, AddressesAndRedirectsOffHttpsAreRefused) {
  auto file = dir.path() / "zobrin-connector";
  write_text(file, package);
  struct Case { std::string what, url, says; };
  for (const auto& c : std::vector<Case>{
           {"redirect to http", at("/to-http"),
            "update download failed: Redirect to " + plain.base_url() + "/files/zobrin-connector refused (allowed: https)"},
           {"a sixth redirect", at("/hop/6"), "update download failed: Maximum (5) redirects followed"},
           {"file address", "file://" + file.string(),
            "update download refused: file://" + file.string() + " is not an https address"},
           {"http address", plain.base_url() + "/files/zobrin-connector",
            "update download refused: " + plain.base_url() + "/files/zobrin-connector is not an https address"},
           {"ftp address", "ftp://127.0.0.1/zobrin-connector",
            "update download refused: ftp://127.0.0.1/zobrin-connector is not an https address"},
       }) {
    SCOPED_TRACE(c.what);
    TempDir base;
    InstallTarget target(base.path());
    auto r = install(c.url, target);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.says)) << r.error();
    target.expect_intact();
  }
  // Every refusal happens before a request to the hosts that were not allowed or not reached.
  EXPECT_EQ(plain.request_count(), 0u) << "nothing was asked of an http host";
  EXPECT_EQ(downloads.request_count(), 0u);
}

TEST_F(Redirected, TheManifestFollowsRedirectsToHttpsOnly) {
  service.server().route("/update.json", Reply::json(manifest("0.2.54", "c2ln")));
  // A relative Location on the service resolves to its own /update.json, which is followed.
  service.server().route("/moved/update.json", redirect(301, "/update.json"));
  plain.route("/update.json", Reply::json(manifest("0.2.54", "c2ln")));
  service.server().route("/moved-to-http/update.json", redirect(302, plain.base_url() + "/update.json"));
  auto settings = short_limits();
  settings.manifest_url = at("/moved/update.json");
  auto moved = rt::block_on(update::check_for_update(settings));
  ASSERT_TRUE(moved && *moved) << (moved ? "no update" : moved.error());
  EXPECT_EQ((*moved)->manifest.version, "0.2.54");

  settings.manifest_url = at("/moved-to-http/update.json");
  // A manifest redirect to http is refused just as a package redirect is.
  auto to_http = rt::block_on(update::check_for_update(settings));
  ASSERT_FALSE(to_http);
  EXPECT_EQ(to_http.error(), "update check failed: Redirect to " + plain.base_url() + "/update.json refused (allowed: https)");
  // A plain http manifest address is refused before any request, as the count below shows.
  settings.manifest_url = plain.base_url() + "/update.json";
  auto http = rt::block_on(update::check_for_update(settings));
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error(), "update check refused: " + settings.manifest_url + " is not an https address");
  EXPECT_EQ(plain.request_count(), 0u);
}

}  // namespace
}  // namespace zc::test
