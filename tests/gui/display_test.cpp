// One display for everything. Started with --display naming one X server while $DISPLAY
// names another, the program opens its window on the first; the game-window look-up, the
// browser opener and the global hotkey must use that same display. And the look-ups go
// through the window system's own connection: a burst of them opens no X connection.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#undef Status
#undef None
#undef Bool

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

// The game's window as Wine maps it.
const TestWindows::WmClass GAME{"league of legends.exe", "Wine"};

// Whether another client may grab the chord on `display`: false when someone holds it.
bool chord_free(const std::string& display, KeySym keysym, unsigned modifiers) {
  // Uses a connection of its own, so the grab comes from a different client than the program; if
  // the display cannot be opened, the chord counts as not free.
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  // Static because XSetErrorHandler takes a plain function pointer, so the handler must be a
  // captureless lambda and cannot reach a local; it is reset on every call.
  static bool refused;
  refused = false;
  auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
    // BadAccess is the error X gives when another client already grabs the same key with the same
    // modifiers.
    if (e->error_code == BadAccess) refused = true;
    return 0;
  });
  XGrabKey(d, XKeysymToKeycode(d, keysym), modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  // XSync waits for the server to answer, so any error from the grab passes through this handler
  // before the old one is put back.
  XSync(d, False);
  XSetErrorHandler(old);
  // Closing the connection drops the probe's own grab if it succeeded, so the chord is left as it
  // was found.
  XCloseDisplay(d);
  return !refused;
}

// Waits until the page has bound its own hotkey (it does at start-up), then reports.
constexpr const char* HOTKEY_BOUND = R"js(
  const own = () => connector.invoke("plugin:global-shortcut|is_registered", { shortcut: "CommandOrControl+Shift+L" });
  for (let i = 0; i < 200 && (await settle(own())).value !== true; i++) await sleep(50);
)js";

TEST(OneDisplay, LookUpOpenerAndHotkeyUseTheDisplayGivenOnTheCommandLine) {
  Desktop desktop;  // named by --display
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  // A second live server, so a look-up or grab that wrongly follows $DISPLAY lands somewhere the
  // test can check.
  Xvfb other;  // named by $DISPLAY
  ASSERT_TRUE(other.running()) << other.error();
  TestWindows game(desktop.display());
  // The game window is placed on the --display server at 120,60 with size 640x480, the exact
  // numbers the viewport check expects back.
  game.map(GAME, "League of Legends (TM) Client", 120, 60, 640, 480);

  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  const fs::path seen = dir.path() / "opener-display";
  // A fake xdg-open put first on PATH writes the DISPLAY it inherits into `seen`, so the test can
  // see which display the opener's child was given.
  write_script(bin, "xdg-open", "#!/bin/sh\nprintf '%s' \"$DISPLAY\" > '" + seen.string() + "'\n");
  ::chmod((bin / "xdg-open").c_str(), 0755);
  // If PATH is unset, a minimal fallback keeps /bin/sh and the usual tools reachable behind the
  // fake opener.
  const char* path = std::getenv("PATH");
  Program program(desktop, {"--display=" + desktop.display()},
                  page_script(dir.path(), std::string("(async () => {\n") + HOTKEY_BOUND + R"js(
  const r = {};
  r.hotkey = await settle(own());
  r.viewport = await settle(connector.invoke("game_viewport"));
  r.opened = await settle(connector.invoke("open_browser", { url: "https://example.test/" }));
  report("checked", r);
})();
)js"),
                  {}, {}, {{"DISPLAY", other.display()}, {"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_TRUE(wait_window(desktop.x(), is_mapped)) << "the window opens on the display of --display\n" << program.output();

  Json r = report_value(program.wait_report("checked", 60s));
  SCOPED_TRACE(program.output());
  EXPECT_EQ(r["viewport"], (Json{{"ok", true}, {"value", {{"x", 120}, {"y", 60}, {"width", 640}, {"height", 480}}}}))
      << r.dump();
  EXPECT_EQ(r["opened"], (Json{{"ok", true}, {"value", nullptr}}));
  // value_or("") makes a missing file compare unequal instead of failing to read.
  EXPECT_EQ(read_text(seen).value_or(""), desktop.display()) << "the opener's child is given the program's display";
  EXPECT_EQ(r["hotkey"], (Json{{"ok", true}, {"value", true}}));
  // While the program holds the chord, a second client's grab gets BadAccess, so chord_free is
  // false here and must be true on the other server.
  EXPECT_FALSE(chord_free(desktop.display(), XK_l, ControlMask | ShiftMask)) << "the hotkey is grabbed on --display";
  EXPECT_TRUE(chord_free(other.display(), XK_l, ControlMask | ShiftMask)) << "and not on $DISPLAY";
}

TEST(OneDisplay, ABurstOfLookUpsOpensNoXConnection) {
  // true turns on connection auditing on the X server, which connections_from needs.
  Desktop desktop(true);
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TestWindows game(desktop.display());
  game.map(GAME, "League of Legends (TM) Client", 40, 30, 800, 600);

  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), std::string("(async () => {\n") + HOTKEY_BOUND + R"js(
  const first = await settle(connector.invoke("game_viewport"));
  const covers = await settle(connector.invoke("league_covers_us"));
  report("ready", { first, covers });
  // The test counts the connections so far, then starts the burst by storing a sign-in.
  for (let i = 0; i < 600 && (await settle(connector.invoke("get_session"))).value == null; i++) await sleep(50);
  const calls = [];
  for (let i = 0; i < 2000; i++) calls.push(settle(connector.invoke(i % 2 ? "game_viewport" : "league_covers_us")));
  const answers = await Promise.all(calls);
  const viewports = answers.filter((a, i) => i % 2 && JSON.stringify(a) === JSON.stringify(first)).length;
  const covering = answers.filter((a, i) => !(i % 2) && JSON.stringify(a) === JSON.stringify(covers)).length;
  report("burst", { viewports, covering });
})();
)js"));
  Json ready = report_value(program.wait_report("ready", 60s));
  SCOPED_TRACE(program.output());
  EXPECT_EQ(ready["first"],
            (Json{{"ok", true}, {"value", {{"x", 40}, {"y", 30}, {"width", 800}, {"height", 600}}}}));
  EXPECT_EQ(ready["covers"], (Json{{"ok", true}, {"value", true}})) << "the centred window lies over the game's";
  // The baseline is taken after the first look-ups have answered, so any connection opened lazily
  // by them is already counted.
  const std::size_t before = desktop.server().connections_from(program.pid());
  EXPECT_GT(before, 0u) << "the window system's own connection is counted";

  // Writing the session file is the signal the page polls for through get_session; it comes only
  // after the baseline is counted, so every burst connection would show in the second count.
  fs::create_directories(program.home() / "appdata" / "zobrin-connector");
  std::ofstream(program.home() / "appdata" / "zobrin-connector" / "session.json")
      << R"({"token":"t","user_id":1,"display_name":"d","username":"u"})";
  Json burst = report_value(program.wait_report("burst", 120s));
  // Of 2000 calls, odd indices ask game_viewport and even ones league_covers_us, so 1000 of each
  // must match the first answers.
  EXPECT_EQ(burst, (Json{{"viewports", 1000}, {"covering", 1000}}));
  EXPECT_EQ(desktop.server().connections_from(program.pid()), before)
      << "each look-up opened a connection of its own";
}

}  // namespace
}  // namespace zc::test
