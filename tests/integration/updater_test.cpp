// The updater against the fake service over HTTPS (test CA): the manifest check, the
// package download with its events, the signature check with the build's test key
// (made by the minisign tool when the build tree was configured), and the installation
// into a copy of a program in a temporary folder, which restarts into the new file.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "config/config.h"
#include "support/base64.h"
#include "support/fake_service.h"
#include "support/temp_env.h"
#include "update/updater.h"

extern char** environ;

namespace zc::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Reply answer(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
using update::Update;

// Runs a program with arguments (no shell) and waits for it; answers its exit code.
int run(std::vector<std::string> args, std::chrono::seconds limit = 30s) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  int st = 0;
  while (::waitpid(pid, &st, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return -2;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -3;
}

std::vector<std::string> files_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

struct Updater : ::testing::Test {
  FakeService service;
  TempDir dir;
  std::string package_url = service.server().base_url() + "/packages/zobrin-connector";

  // A minisign signature of `bytes` by `key` (the build's test key by default), Base64.
  std::string sign(const std::string& bytes, const std::string& key = ZOBRIN_TEST_KEY_DIR "/test.key",
                   const std::string& trusted = "zobrin-connector 0.2.54") {
    auto pkg = dir.path() / "to-sign";
    write_text(pkg, bytes);
    EXPECT_EQ(run({"minisign", "-S", "-s", key, "-m", pkg.string(), "-x", (dir.path() / "to-sign.minisig").string(),
                   "-t", trusted}),
              0);
    return base64(read_text(dir.path() / "to-sign.minisig").value_or(""));
  }
  Json manifest(const std::string& version, const std::string& signature) {
    return Json{{"version", version},
                {"notes", "Faster syncs"},
                {"pub_date", "2026-12-01T10:00:00Z"},
                {"platforms",
                 {{"windows-x86_64", {{"url", "https://elsewhere.invalid/x.exe"}, {"signature", "x"}}},
                  {"linux-x86_64", {{"url", package_url}, {"signature", signature}}}}}};
  }
  void serve(const Json& m, const std::string& package) {
    service.server().route("/update.json", Reply::json(m));
    service.server().route("/packages/zobrin-connector", Reply{200, package, {{"Content-Type", "application/octet-stream"}}, 0ms, false});
  }
  Result<std::optional<Update>> check() { return rt::block_on(update::check_for_update(update::builtin_updater_settings())); }
  Update found() {
    auto r = check();
    EXPECT_TRUE(r && *r) << (r ? "no update" : r.error());
    return r && *r ? **r : Update{};
  }
};

std::string random_bytes(std::size_t n) {
  std::string s(n, '\0');
  unsigned x = 12345;
  for (auto& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  return s;
}

TEST_F(Updater, FindsANewerVersionAtTheOneAddress) {
  serve(manifest("0.2.54", "c2ln"), "");
  auto u = found();
  EXPECT_EQ(update::update_json(u).dump(),
            R"({"body":"Faster syncs","currentVersion":"0.2.53","date":"2026-12-01T10:00:00Z","version":"0.2.54"})");
  EXPECT_EQ(u.manifest.url, package_url);
  found();
  auto reqs = service.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (auto& r : reqs) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/update.json");
  }
}

TEST_F(Updater, OlderEqualAndNoContentMeanNoUpdate) {
  for (const char* v : {"0.2.52", "0.2.53", "v0.2.53", "0.2.53+rebuild.2", "0.2.53-rc.9", "0.1.99"}) {
    serve(manifest(v, "c2ln"), "");
    auto r = check();
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_FALSE(*r) << v;
  }
  for (const char* v : {"0.2.54-rc.1", "v0.3.0", "1.0.0"}) {
    serve(manifest(v, "c2ln"), "");
    auto r = check();
    ASSERT_TRUE(r) << v << ": " << r.error();
    EXPECT_TRUE(*r) << v;
  }
  service.server().route("/update.json", answer(204, ""));
  auto none = check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
}

TEST_F(Updater, FailedChecksSayWhy) {
  struct Case { Reply reply; std::string says; };
  for (const auto& c : std::vector<Case>{
           {answer(500, "oops"), "HTTP 500"},
           {answer(404, "{}"), "HTTP 404"},
           {answer(200, "<html>"), "not JSON"},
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
  update::DownloadEvents sink() {
    return [this](const Json& e) {
      std::lock_guard lock(m);
      list.push_back(e);
    };
  }
};

TEST_F(Updater, ProgressEventsAddUpToThePackage) {
  std::string package = random_bytes(700 * 1024 + 17);
  serve(manifest("0.2.54", sign(package)), package);
  Events events;
  auto bytes = rt::block_on(update::download_package(package_url, events.sink()));
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, package);
  ASSERT_GE(events.list.size(), 4u);  // Started, pieces, Finished
  EXPECT_EQ(events.list.front().dump(), R"({"data":{"contentLength":)" + std::to_string(package.size()) +
                                            R"(},"event":"Started"})");
  EXPECT_EQ(events.list.back().dump(), R"({"event":"Finished"})");
  std::size_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.list.size(); ++i) {
    EXPECT_EQ(events.list[i]["event"], "Progress");
    sum += events.list[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, package.size());
}

TEST_F(Updater, AMissingPackageFailsWithItsStatus) {
  serve(manifest("0.2.54", "c2ln"), "");
  service.server().route("/packages/zobrin-connector", answer(404, "not here"));
  Events events;
  auto bytes = rt::block_on(update::download_package(package_url, events.sink()));
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().find("404"), std::string::npos) << bytes.error();
  EXPECT_TRUE(events.list.empty());
}

TEST_F(Updater, ASlowPackageHoldsNothingElseUp) {
  std::string package = random_bytes(64 * 1024);
  serve(manifest("0.2.54", sign(package)), package);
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
  downloader.join();
  ASSERT_TRUE(downloaded && *downloaded) << (downloaded ? downloaded->error() : "");
  EXPECT_EQ(**downloaded, package);
}

// A program file in a temporary folder, to be replaced.
struct InstallTarget {
  fs::path folder, file;
  std::string old_bytes = "#!/bin/sh\necho old program\n";
  explicit InstallTarget(const fs::path& base) : folder(base / "app"), file(folder / "zobrin-connector") {
    fs::create_directories(folder);
    write_text(file, old_bytes);
    fs::permissions(file, fs::perms(0755));
  }
  update::ProgramTarget target() const { return {file, {file.string()}}; }
  void expect_intact() const {
    EXPECT_EQ(read_text(file), old_bytes);
    EXPECT_EQ(files_in(folder), std::vector<std::string>{"zobrin-connector"});
  }
};

TEST_F(Updater, NothingIsInstalledFromATamperedOrFailedDownload) {
  std::string package = "#!/bin/sh\necho new program\n" + random_bytes(40000);
  std::string good = sign(package);
  // Another key pair, made here.
  auto other_pub = dir.path() / "other.pub", other_key = dir.path() / "other.key";
  ASSERT_EQ(run({"minisign", "-G", "-f", "-W", "-p", other_pub.string(), "-s", other_key.string()}), 0);
  std::string by_other = sign(package, other_key.string());
  std::string edited = [&] {
    sign(package);
    auto file = read_text(dir.path() / "to-sign.minisig").value_or("");
    // The third line (the first holds "untrusted comment: ").
    auto at = file.find("\ntrusted comment: ") + 18;
    file.replace(at, file.find('\n', at) - at, "zobrin-connector 9.9.9");
    return base64(file);
  }();
  std::string flipped = package;
  flipped[30000] ^= 0x04;
  HttpServer untrusted(Tls::untrusted);
  untrusted.route("/p", answer(200, package));

  struct Case { std::string what, url, signature; Reply reply; std::string says; };
  for (const auto& c : std::vector<Case>{
           {"signed by another key", package_url, by_other, answer(200, package), "another key"},
           {"edited trusted comment", package_url, edited, answer(200, package), "trusted comment"},
           {"flipped byte", package_url, good, answer(200, flipped), "does not match"},
           {"truncated package", package_url, good, answer(200, package.substr(0, 20000)), "does not match"},
           {"connection dropped", package_url, good, Reply{200, "", {}, 0ms, true}, "update download failed"},
           {"missing package", package_url, good, answer(404, "gone"), "404"},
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
    auto r = rt::block_on(update::download_and_install(update::builtin_updater_settings(), u, {}, target.target()));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
    target.expect_intact();
  }
}

fs::path updatable() { return fs::path(ZOBRIN_BINARY_DIR) / "zobrin-test-updatable"; }

TEST_F(Updater, InstallsOverTheProgramAndRestartsIt) {
  // The new program writes "app started" and its arguments to the log it is given.
  std::string package = "#!/bin/sh\nprintf 'app started %s\\n' \"$*\" >> \"$1\"\n";
  serve(manifest("0.2.54", sign(package)), package);
  InstallTarget target(dir.path());
  fs::copy_file(updatable(), target.file, fs::copy_options::overwrite_existing);
  auto log = dir.path() / "connector.log";
  EXPECT_EQ(run({target.file.string(), log.string(), "--quiet"}), 0);
  EXPECT_EQ(read_text(log), "old started\napp started " + log.string() + " --quiet\n");
  EXPECT_EQ(read_text(target.file), package);
  EXPECT_EQ(fs::status(target.file).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(files_in(target.folder), std::vector<std::string>{"zobrin-connector"});
}

TEST_F(Updater, AFolderThatCannotBeWrittenKeepsTheOldProgram) {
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
    rc = run({"unshare", "-m", "sh", "-c",
              "mount --make-rprivate / && mount --bind \"$1\" \"$1\" && mount -o remount,bind,ro \"$1\" && exec \"$2\" \"$3\"",
              "sh", f, target.file.string(), log.string()});
  } else {
    fs::permissions(target.folder, fs::perms(0555));
    rc = run({target.file.string(), log.string()});
    fs::permissions(target.folder, fs::perms(0755));
  }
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
