// window.connector.updater from page script in the real web view, against the fake service
// over HTTPS (test CA) with the build's test key: the check's answers and refusals, failed
// downloads that install nothing, and a signed update that replaces a copy of the program
// and restarts it with the same arguments (without "--quiet" when the window was shown
// meanwhile) and none of its descriptors, its events reaching the page first.
//
// The page's own update checks (at load and every minute) are held back for these tests, so
// that every manifest request the service sees comes from the test's script, in order.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <sstream>

#include "gui_harness.h"
#include "page_life.h"
#include "json/json.h"
#include "support/base64.h"
#include "support/fake_service.h"
#include "support/mock_client.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;

// Runs at document start, before the page's script: the page gets an updater whose check
// never answers; the test's script keeps the real one.
constexpr const char* HOLD_PAGE_CHECKS = R"js(
(() => {
  const real = window.connector;
  Object.defineProperty(window, "__zobrinTestUpdater", { value: real.updater });
  const held = Object.freeze({ check: () => new Promise(() => {}) });
  Object.defineProperty(window, "connector", {
    value: Object.freeze(Object.assign({}, real, { updater: held })), enumerable: true, configurable: true });
})();
)js";

// Each check in order; an update found is described, and installed where the step says.
constexpr const char* CHECKS = R"js(
(async () => {
  const updater = window.__zobrinTestUpdater;
  const describe = (u) => u === null ? null : ({ version: u.version, currentVersion: u.currentVersion, date: u.date,
    body: u.body, install: typeof u.downloadAndInstall });
  const install = async (u) => {
    const events = [];
    const answer = await settle(u.downloadAndInstall((e) => events.push(e)));
    return { answer, events };
  };
  const steps = [];
  const offered = [];
  for (const step of ["noContent", "older", "equal", "notJson", "otherPlatforms", "notSemver", "tampered", "missing"]) {
    const a = await settle(updater.check());
    const s = { step, ok: a.ok, value: a.ok ? describe(a.value) : undefined, error: a.ok ? undefined : a.error };
    if (a.ok && a.value) {
      offered.push(a.value);
      s.install = await install(a.value);
    }
    steps.push(s);
  }
  // The first update offered, installed after a later check found another: it is the one
  // that downloads.
  steps.push({ step: "earlier", install: await install(offered[0]) });
  report("checks", steps);
})();
)js";

// Checks until the test offers an update (the service answers "no update" until then),
// and installs it.
constexpr const char* INSTALL_WHEN_OFFERED = R"js(
(async () => {
  let a;
  for (let first = true; ; first = false) {
    a = await settle(window.__zobrinTestUpdater.check());
    if (!a.ok || a.value) break;
    if (first) report("waiting", 1);
    await sleep(100);
  }
  if (!a.ok) { report("no-update", a); return; }
  report("found", a.value.version);
  const answer = await settle(a.value.downloadAndInstall((e) => report("event", e)));
  report("answered", answer);  // only when it failed: an installed update restarts
})();
)js";

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The new "program" runs zobrin-test-restarted, which reports its process id, its
// arguments and its descriptors, so the test sees that the same process started it again,
// with which arguments and with nothing of the old program open.
constexpr const char* NEW_PROGRAM = "#!" ZOBRIN_BINARY_DIR "/zobrin-test-restarted\n";

// The descriptors above 2 of process `pid` that an exec would hand on (no close-on-exec).
std::vector<int> inheritable_descriptors(pid_t pid) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", ec)) {
    int fd = std::atoi(e.path().filename().c_str());
    std::ifstream info(e.path());
    std::string line;
    while (std::getline(info, line)) {
      if (!line.starts_with("flags:")) continue;
      unsigned long flags = std::strtoul(line.c_str() + 6, nullptr, 8);
      if (fd > 2 && !(flags & O_CLOEXEC)) out.push_back(fd);
    }
  }
  return out;
}

struct UpdaterFromPage : ::testing::Test {
  MockClient lcu;
  FakeService service;
  TempDir dir;
  fs::path program_dir = dir.path() / "app";
  fs::path program_file = program_dir / "zobrin-connector";
  std::string original;
  std::deque<Reply> manifests;  // one per request of /update.json, in order

  void SetUp() override {
    fs::create_directories(program_dir);
    fs::copy_file(loopback_program(), program_file);
    fs::permissions(program_file, fs::perms(0755));
    original = file_bytes(program_file);
    service.server().route("/update.json", [this](const RecordedRequest&) {
      if (manifests.empty()) return Reply{500, "no more manifests", {}, {}, false};
      Reply r = manifests.front();
      manifests.pop_front();
      return r;
    });
  }

  // A minisign signature of `bytes` with the build's test key, Base64 of the file.
  std::string sign(const std::string& bytes) {
    auto pkg = dir.path() / "to-sign";
    std::ofstream(pkg, std::ios::binary) << bytes;
    std::string cmd = "minisign -S -s " ZOBRIN_TEST_KEY_DIR "/test.key -m " + pkg.string() +
                      " -t 'zobrin-connector 0.2.54' >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return base64(file_bytes(pkg.string() + ".minisig"));
  }
  Reply manifest(const std::string& version, const std::string& path, const std::string& signature) {
    return Reply::json({{"version", version},
                        {"notes", "Faster syncs"},
                        {"pub_date", "2026-12-01T10:00:00Z"},
                        {"platforms",
                         {{"windows-x86_64", {{"url", "https://elsewhere.invalid/x.exe"}, {"signature", "x"}}},
                          {"linux-x86_64", {{"url", service.server().base_url() + path}, {"signature", signature}}}}}});
  }
  void serve_package(const std::string& path, const std::string& bytes) {
    service.server().route(path, Reply{200, bytes, {{"Content-Type", "application/octet-stream"}}, {}, false});
  }
  fs::path script(const char* body) {
    auto deferred = page_script(dir.path(), body);
    return write_script(dir.path(), "with-held-checks.js", std::string(HOLD_PAGE_CHECKS) + file_bytes(deferred));
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(program_dir))
      if (e.path() != program_file) out.push_back(e.path().filename().string());
    return out;
  }
};

TEST_F(UpdaterFromPage, ChecksAndFailedInstallsLeaveTheProgramAlone) {
  std::string package = NEW_PROGRAM;
  std::string tampered = package;
  tampered[tampered.size() / 2] ^= 0x01;
  serve_package("/packages/tampered", tampered);
  manifests = {Reply{204, "", {}, {}, false},
               manifest("0.2.52", "/packages/new", "c2ln"),
               manifest("v0.2.53", "/packages/new", "c2ln"),
               Reply{200, "<html>busy</html>", {{"Content-Type", "text/html"}}, {}, false},
               Reply::json({{"version", "0.2.54"}, {"platforms", {{"darwin-aarch64", {{"url", "x"}, {"signature", "y"}}}}}}),
               Reply::json({{"version", "soon"}, {"platforms", Json::object()}}),
               manifest("0.2.54", "/packages/tampered", sign(package)),
               manifest("0.3.0", "/packages/missing", sign(package))};

  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  Program program(desktop, {"--quiet"}, script(CHECKS), {}, program_file);
  auto line = program.wait_report("checks", 90s);
  ASSERT_TRUE(line) << program.output();
  Json steps = report_value(line);
  SCOPED_TRACE(steps.dump(2));
  ASSERT_EQ(steps.size(), 9u);

  for (int i : {0, 1, 2}) {
    EXPECT_EQ(steps[i]["ok"], true) << steps[i]["step"];
    EXPECT_EQ(steps[i]["value"], nullptr) << steps[i]["step"] << ": no update";
  }
  struct Refused {
    int step;
    const char* says;
  };
  for (const auto& c : std::vector<Refused>{{3, "not JSON"}, {4, "no package for linux-x86_64"}, {5, "not a semantic version"}}) {
    EXPECT_EQ(steps[c.step]["ok"], false) << steps[c.step]["step"];
    ASSERT_TRUE(steps[c.step]["error"].is_string()) << steps[c.step]["step"] << ": a refusal is a text";
    EXPECT_NE(steps[c.step]["error"].get<std::string>().find(c.says), std::string::npos) << steps[c.step]["error"];
  }

  // A newer release is offered in the page's form; its package fails the signature check.
  const Json& found = steps[6];
  EXPECT_EQ(found["value"], (Json{{"version", "0.2.54"}, {"currentVersion", "0.2.53"}, {"date", "2026-12-01T10:00:00Z"},
                                  {"body", "Faster syncs"}, {"install", "function"}}));
  const Json& bad = found["install"];
  EXPECT_EQ(bad["answer"]["ok"], false);
  ASSERT_TRUE(bad["answer"]["error"].is_string());
  EXPECT_NE(bad["answer"]["error"].get<std::string>().find("signature"), std::string::npos) << bad["answer"];
  ASSERT_GE(bad["events"].size(), 3u);
  EXPECT_EQ(bad["events"].front(), (Json{{"event", "Started"}, {"data", {{"contentLength", tampered.size()}}}}));
  EXPECT_EQ(bad["events"].back(), (Json{{"event", "Finished"}}));

  // A package that is not there: the text holds the status, which the page's retry looks for.
  const Json& missing = steps[7]["install"];
  EXPECT_EQ(steps[7]["value"]["version"], "0.3.0");
  EXPECT_EQ(missing["answer"]["ok"], false);
  ASSERT_TRUE(missing["answer"]["error"].is_string());
  EXPECT_NE(missing["answer"]["error"].get<std::string>().find("404"), std::string::npos) << missing["answer"];
  EXPECT_EQ(missing["events"], Json::array()) << "no download started";

  EXPECT_NE(steps[8]["install"]["answer"]["error"].get<std::string>().find("signature"), std::string::npos)
      << steps[8]["install"]["answer"];

  // The updater's requests (the page also registers the device with the service) went to
  // the one manifest address or the packages offered, in order; nothing was installed.
  std::vector<std::string> targets;
  for (const auto& r : service.requests()) {
    if (r.target != "/update.json" && !r.target.starts_with("/packages/")) continue;
    EXPECT_EQ(r.method, "GET");
    targets.push_back(r.target);
  }
  std::vector<std::string> expected(8, "/update.json");
  expected.insert(expected.begin() + 7, "/packages/tampered");
  expected.insert(expected.end(), {"/packages/missing", "/packages/tampered"});
  EXPECT_EQ(targets, expected);
  EXPECT_EQ(file_bytes(program_file), original);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(program.wait_exit(0ms)) << "the program still runs";
}

struct RestartCase {
  const char* name;
  bool shown;                 // the window is opened (by a second launch) before the update
  std::string restarted_with; // the arguments of the restarted program
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

struct UpdaterRestart : UpdaterFromPage, ::testing::WithParamInterface<RestartCase> {};

TEST_P(UpdaterRestart, ASignedUpdateReplacesTheProgramAndRestartsIt) {
  const RestartCase& c = GetParam();
  std::string package = NEW_PROGRAM;
  package += "# " + std::string(300 * 1024, 'x') + "\n";  // several pieces on the way
  serve_package("/packages/zobrin-connector", package);
  auto offered = std::make_shared<std::atomic<bool>>(false);
  service.server().route("/update.json", [offered, update = manifest("0.2.54", "/packages/zobrin-connector", sign(package))](
                                             const RecordedRequest&) {
    return *offered ? update : Reply{204, "", {}, {}, false};
  });
  // The page's device registration hangs: a connection of the program's own stays open
  // through the update.
  service.on_device(Reply{200, "{}", {}, std::chrono::hours(1), false});

  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  Program program(desktop, {"--quiet", "an argument"}, script(INSTALL_WHEN_OFFERED), {}, program_file);
  ASSERT_TRUE(program.wait_report("waiting", 90s)) << program.output();
  EXPECT_FALSE(is_mapped(find_window(desktop.x())));
  if (c.shown) {
    Program second(desktop, {"--quiet"}, {}, program.home());
    EXPECT_EQ(second.wait_exit(30s), 0) << second.output();
    ASSERT_TRUE(is_mapped(wait_window(desktop.x(), is_mapped))) << "a second launch opens the window";
  }
  EXPECT_NE(inheritable_descriptors(program.pid()), std::vector<int>{})
      << "the old program holds descriptors without close-on-exec";
  *offered = true;

  auto restarted = program.wait_report("restarted", 90s);
  ASSERT_TRUE(restarted) << program.output();
  EXPECT_EQ(*restarted, "restarted " + std::to_string(program.pid()) + " " + c.restarted_with)
      << "the same process, started again";
  EXPECT_EQ(program.wait_report("descriptors", 10s), "descriptors 0 1 2") << "nothing of the old program is open";
  EXPECT_EQ(program.wait_exit(10s), 0);
  EXPECT_FALSE(program.wait_report("answered", 0ms));

  // The page saw every event before the restart: Started with the size, pieces adding up
  // to it, then Finished.
  std::vector<Json> events;
  while (auto e = program.wait_report("event", 0ms)) events.push_back(report_value(e));
  ASSERT_GE(events.size(), 3u) << program.output();
  EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
  EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
  std::size_t sum = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, package.size());

  EXPECT_EQ(file_bytes(program_file), package);
  struct stat st {};
  ASSERT_EQ(::stat(program_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, UpdaterRestart,
                         ::testing::Values(RestartCase{"NeverShown", false, "--quiet an argument"},
                                           RestartCase{"ShownAfterAQuietStart", true, "an argument"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zc::test
