// The browser opener never holds the window. Without a desktop environment "xdg-open" runs
// the browser itself and stays in the foreground for the browser's life; a stand-in first in
// PATH does the same (it sleeps 6 s), or fails at once for an address holding "fail". While
// it runs, the page's other calls are answered; `open_browser` and `start_auth_flow` answer
// once the opener's outcome is known, and every opener is reaped when it ends.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "gui_harness.h"
#include "page_life.h"
#include "json/json.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* SCRIPT = R"js(
(async () => {
  const order = [];
  const track = (name, p) => settle(p).then((r) => { order.push(name); return r; });
  const browser = track("open_browser", connector.invoke("open_browser", { url: "https://example.test/slow" }));
  await sleep(300);
  const quick = await track("launched_quiet", connector.invoke("launched_quiet"));
  report("quick", { order: [...order], quick });

  const auth = track("start_auth_flow", connector.invoke("start_auth_flow"));
  await sleep(300);
  const quickAgain = await track("get_session", connector.invoke("get_session"));
  report("quick-again", { order: [...order], quick: quickAgain });

  const r = { browser: await browser, auth: await auth };
  r.failing = await settle(connector.invoke("open_browser", { url: "https://example.test/fail" }));
  report("done", r);
})();
)js";

// Appends "start URL" when it starts and "end URL" when it ends to `log`.
std::string stand_in_opener(const fs::path& log) {
  const std::string l = "'" + log.string() + "'";
  return "#!/bin/sh\n"
         "exec >/dev/null 2>&1\n"
         "echo \"start $1\" >> " + l + "\n"
         "case \"$1\" in *fail*) exit 3 ;; esac\n"
         "sleep 6\n"
         "echo \"end $1\" >> " + l + "\n";
}

// The children of `parent` named `comm`, each with its state letter ('Z' for a zombie).
std::vector<char> children_named(pid_t parent, const std::string& comm) {
  std::vector<char> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat").value_or("");
    // "pid (comm) state ppid ..."; comm may hold blanks and parentheses: it ends at the last ')'.
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == comm) out.push_back(state);
  }
  return out;
}

TEST(Opener, TheWindowAnswersWhileTheOpenerRuns) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path log = dir.path() / "opener.log";
  write_script(bin, "xdg-open", stand_in_opener(log));
  ::chmod((bin / "xdg-open").c_str(), 0755);
  const char* path = std::getenv("PATH");
  Program program(desktop, {}, page_script(dir.path(), SCRIPT), {}, {},
                  {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});

  // An inline call made while the opener runs is answered before `open_browser` is, and long
  // before the opener ends.
  Json quick = report_value(program.wait_report("quick ", 60s));
  SCOPED_TRACE(program.output());
  EXPECT_EQ(quick["order"], Json::array({"launched_quiet"})) << quick.dump();
  EXPECT_EQ(quick["quick"], (Json{{"ok", true}, {"value", false}}));
  // The slow opener has started and not ended (the page may already have gone on to the
  // sign-in, whose opener then starts too).
  const std::string so_far = read_text(log).value_or("");
  EXPECT_TRUE(so_far.starts_with("start https://example.test/slow\n")) << so_far;
  EXPECT_EQ(so_far.find("end "), std::string::npos) << "the opener still runs: " << so_far;

  Json again = report_value(program.wait_report("quick-again", 30s));
  EXPECT_EQ(again["order"], Json::array({"launched_quiet", "get_session"}))
      << "neither opener call holds the window: " << again.dump();
  EXPECT_EQ(again["quick"], (Json{{"ok", true}, {"value", nullptr}}));

  // Both answer what they answer, once the opener has run its 3 s: null, and the listener's port.
  Json done = report_value(program.wait_report("done", 30s));
  EXPECT_EQ(done["browser"], (Json{{"ok", true}, {"value", nullptr}})) << "still running after 3 s counts as opened";
  ASSERT_TRUE(done["auth"]["ok"] == true && done["auth"]["value"].is_number_unsigned()) << done.dump();
  const auto port = done["auth"]["value"].get<unsigned>();
  EXPECT_GT(port, 0u);
  EXPECT_LT(port, 65536u);
  EXPECT_EQ(done["failing"], (Json{{"ok", false}, {"error", "xdg-open failed with exit status 3"}}));
  const std::string calls = read_text(log).value_or("");
  EXPECT_NE(calls.find("/login/signin.php?connector_port=" + std::to_string(port) + "\n"), std::string::npos) << calls;

  // Every opener is collected when it ends, the two that outlived the wait included.
  std::vector<char> left;
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    left = children_named(program.pid(), "xdg-open");
    if (left.empty() && read_text(log).value_or("").find("end https://example.test/slow") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(left.empty()) << "openers left behind (" << std::string(left.begin(), left.end()) << "):\n" << read_text(log).value_or("");
}

}  // namespace
}  // namespace zc::test
