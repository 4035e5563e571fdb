// window.connector.globalShortcut from page script in the real web view: a chord pressed with
// xdotool reaches the page's handler as "Pressed" then "Released"; refusals reject with a
// text; unregistering all frees the chord for another X client.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status
#undef None
#undef Bool

#include <gtest/gtest.h>

#include "gui_harness.h"
#include "page_life.h"
#include "json/json.h"
#include "support/mock_client.h"

namespace zc::test {
namespace {

// The page waits up to 200 × 50 ms for its own hotkey and up to 400 × 25 ms for the press and
// release, and reports progress with report(), which the test reads through wait_report.
constexpr const char* SCRIPT = R"js(
(async () => {
  const r = {};
  r.facility = typeof connector.globalShortcut;
  // The page binds its own hotkey at start-up (unregister all, then register): wait for it,
  // so that its unregistering cannot drop the chords below.
  const own = () => connector.invoke("plugin:global-shortcut|is_registered", { shortcut: "CommandOrControl+Shift+L" });
  for (let i = 0; i < 200 && (await settle(own())).value !== true; i++) await sleep(50);
  r.pageHotkey = await settle(own());

  const seen = [];
  r.register = await settle(connector.globalShortcut.register("CommandOrControl+Alt+K", (e) => {
    seen.push(e);
    report("pressed", e);
  }));
  r.registered = await settle(connector.invoke("plugin:global-shortcut|is_registered", { shortcut: "ctrl+alt+k" }));
  report("registered", r);
  // The test presses the chord; both events arrive before the script goes on.
  for (let i = 0; i < 400 && seen.length < 2; i++) await sleep(25);

  const refusals = {};
  for (const accel of ["CommandOrControl+Alt+K", "CommandOrControl+Alt+J", "Ctrl+Shift+", "Hyper+K",
                       "Ctrl+Shift+NoSuchKey", ""]) {
    refusals[accel] = await settle(connector.globalShortcut.register(accel, () => report("unexpected", accel)));
  }
  r.refusals = refusals;
  r.unregisterAll = await settle(connector.globalShortcut.unregisterAll());
  r.afterAll = await settle(connector.invoke("plugin:global-shortcut|is_registered", { shortcut: "CommandOrControl+Alt+K" }));
  r.pageHotkeyAfterAll = await settle(own());
  report("done", r);
})();
)js";

// A passive grab of `keysym` with `modifiers` on another client's connection: whether the
// server let it have the chord.
bool grab(Display* d, KeySym keysym, unsigned modifiers) {
  // Static because the error handler is a captureless lambda, used as a plain function pointer; it
  // is reset on each call.
  static bool refused;
  refused = false;
  auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) refused = true;
    return 0;
  });
  XGrabKey(d, XKeysymToKeycode(d, keysym), modifiers, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
  // XSync makes the server handle the grab and deliver any BadAccess before the old handler is
  // restored.
  XSync(d, False);
  XSetErrorHandler(old);
  return !refused;
}

TEST(ShortcutFromPage, PressRefusalsAndUnregisterAll) {
  MockClient lcu;
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  // Another client holds Ctrl+Alt+J before the program starts.
  Display* other = XOpenDisplay(desktop.display().c_str());
  ASSERT_NE(other, nullptr);
  // Holding Ctrl+Alt+J beforehand makes the page's attempt to register it fail as taken.
  ASSERT_TRUE(grab(other, XK_j, ControlMask | Mod1Mask));

  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), SCRIPT));
  auto registered = program.wait_report("registered", 60s);
  ASSERT_TRUE(registered) << program.output();
  Json r = report_value(registered);
  SCOPED_TRACE(r.dump(2));
  EXPECT_EQ(r["facility"], "object");
  EXPECT_EQ(r["pageHotkey"], (Json{{"ok", true}, {"value", true}})) << "the page binds its stored hotkey";
  EXPECT_EQ(r["register"], (Json{{"ok", true}})) << "answers nothing";
  EXPECT_EQ(r["registered"], (Json{{"ok", true}, {"value", true}})) << "names are case-insensitive";

  ASSERT_EQ(run_tool(desktop, "xdotool key ctrl+alt+k"), 0);
  auto pressed = program.wait_report("pressed", 10s);
  // Press and release are both reported as "pressed", so the second wait collects the release.
  auto released = program.wait_report("pressed", 10s);
  ASSERT_TRUE(pressed && released) << program.output();
  EXPECT_EQ(report_value(pressed), (Json{{"shortcut", "CommandOrControl+Alt+K"}, {"state", "Pressed"}}));
  EXPECT_EQ(report_value(released), (Json{{"shortcut", "CommandOrControl+Alt+K"}, {"state", "Released"}}));

  auto done = program.wait_report("done", 30s);
  ASSERT_TRUE(done) << program.output();
  Json d = report_value(done);
  SCOPED_TRACE(d.dump(2));
  struct Refusal {
    const char* accelerator;
    const char* says;
  };
  // An empty "says" always matches find, so for "Ctrl+Shift+" only the check for a non-empty text
  // applies.
  for (const auto& c : std::vector<Refusal>{{"CommandOrControl+Alt+K", "already registered"},
                                            {"CommandOrControl+Alt+J", "taken by another program"},
                                            {"Ctrl+Shift+", ""},
                                            {"Hyper+K", "Hyper"},
                                            {"Ctrl+Shift+NoSuchKey", "NoSuchKey"},
                                            {"", "empty"}}) {
    const Json& a = d["refusals"][c.accelerator];
    EXPECT_EQ(a["ok"], false) << c.accelerator;
    ASSERT_TRUE(a["error"].is_string()) << c.accelerator << ": a refusal is a text";
    EXPECT_NE(a["error"].get<std::string>().find(c.says), std::string::npos) << c.accelerator << ": " << a["error"];
    EXPECT_FALSE(a["error"].get<std::string>().empty()) << c.accelerator;
  }
  EXPECT_EQ(d["unregisterAll"], (Json{{"ok", true}})) << "answers nothing";
  EXPECT_EQ(d["afterAll"], (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(d["pageHotkeyAfterAll"], (Json{{"ok", true}, {"value", false}}));
  // The chords are free for others again; nothing reached the page after the one press.
  EXPECT_TRUE(grab(other, XK_k, ControlMask | Mod1Mask));
  EXPECT_TRUE(grab(other, XK_l, ControlMask | ShiftMask));
  EXPECT_FALSE(program.wait_report("pressed", 200ms));
  // A zero wait only checks for a report that has already arrived.
  EXPECT_FALSE(program.wait_report("unexpected", 0ms));
  // Closing the connection also releases its grab of Ctrl+Alt+J.
  XCloseDisplay(other);
}

}  // namespace
}  // namespace zc::test
