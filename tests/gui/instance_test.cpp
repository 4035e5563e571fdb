// One instance per user session, and what a close request does.
#include <gtest/gtest.h>

#include "gui_harness.h"

namespace zc::test {
namespace {

TEST(Instance, SecondLaunchShowsTheFirstWindowAndEnds) {
  for (std::vector<std::string> second_args : {std::vector<std::string>{}, std::vector<std::string>{"--quiet"}}) {
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    TempDir dir;
    Program first(desktop, {"--quiet"}, page_script(dir.path(), R"js(report("ready", 1);)js"));
    ASSERT_TRUE(first.wait_report("ready")) << first.output();
    ASSERT_TRUE(find_window(desktop.x()));
    EXPECT_FALSE(find_window(desktop.x())->mapped);

    Program second(desktop, second_args, {}, first.home());
    auto code = second.wait_exit(20s);
    ASSERT_TRUE(code) << "the second launch ends";
    EXPECT_EQ(*code, 0) << second.output();
    EXPECT_TRUE(is_mapped(wait_window(desktop.x(), is_mapped))) << "the first one shows its window";
    EXPECT_FALSE(first.wait_exit(0ms)) << "the first runs on";
  }
}

TEST(Instance, CloseRequestHidesOrEnds) {
  struct Case {
    bool close_hides;
    bool from_page;
  };
  for (Case c : {Case{true, false}, Case{true, true}, Case{false, false}, Case{false, true}}) {
    SCOPED_TRACE(std::string("close_hides ") + (c.close_hides ? "true" : "false") +
                 (c.from_page ? ", the page's close()" : ", the window manager's close"));
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    TempDir dir;
    std::string script = std::string("connector.invoke('set_close_hides', {on: ") +
                         (c.close_hides ? "true" : "false") + "}).then(() => report('armed', 1))";
    // The page closes its window once it has been shown (visible and given a frame), and says
    // so first: a close that comes before the test has looked would leave it no mapped window
    // to see on a loaded machine.
    script += c.from_page ? R"js(.then(() => new Promise((shown) => {
        const look = () => document.visibilityState === "visible" ? requestAnimationFrame(shown) : setTimeout(look, 50);
        look();
      })).then(() => { report('shown', 1); connector.window.close(); });
)js"
                          : ";\n";
    Program program(desktop, {}, page_script(dir.path(), script));
    ASSERT_TRUE(program.wait_report("armed")) << program.output();
    if (c.from_page) {
      ASSERT_TRUE(program.wait_report("shown")) << program.output();
    } else {
      auto w = wait_window(desktop.x(), is_mapped);
      ASSERT_TRUE(is_mapped(w));
      request_close(desktop.x(), w->id);  // as a window manager or taskbar
    }
    if (c.close_hides) {
      EXPECT_TRUE(is_unmapped(wait_window(desktop.x(), is_unmapped))) << "hidden";
      EXPECT_FALSE(program.wait_exit(500ms)) << "the program stays";
    } else {
      auto code = program.wait_exit(20s);
      ASSERT_TRUE(code) << "the program ends";
      EXPECT_EQ(*code, 0) << program.output();
    }
  }
}

// The page's last commands are still running on the worker threads when the program ends:
// the exit must not tear the libraries down under them.
TEST(Instance, EndsCleanlyWithCommandsInFlight) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    TempDir dir;
    // Each link_account reads the device token from the (absent) web service over HTTPS, so
    // TLS and HTTP clients are being set up on the pool as the window closes.
    Program program(desktop, {"--quiet"}, page_script(dir.path(), R"js(
      const account = {puuid: 'p', gameName: 'g', tagLine: 't', summonerLevel: 1, gamePhase: 'None', requiresCode: false};
      const flood = () => { for (let i = 0; i < 20; ++i) connector.invoke('link_account', account).catch(() => {}); };
      connector.invoke('set_close_hides', {on: false}).then(() => {
        flood();
        report('armed', 1);
        setTimeout(() => { flood(); connector.window.close(); }, 20 + 10 * )js" + std::to_string(round) + R"js();
      });
    )js"));
    ASSERT_TRUE(program.wait_report("armed")) << program.output();
    auto code = program.wait_exit(20s);
    ASSERT_TRUE(code) << "the program ends";
    EXPECT_EQ(*code, 0) << program.output();
  }
}

}  // namespace
}  // namespace zc::test
