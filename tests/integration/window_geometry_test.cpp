// `game_viewport` and `league_covers_us` against real windows on an X server of the test's
// own (Xvfb), mapped, moved, iconified and unmapped by a small helper client.
#include <X11/Xlib.h>
#include <unistd.h>
#undef Status
#undef None
#undef Bool

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "main/dispatch.h"
#include "platform/window_lookup.h"
#include "support/temp_env.h"
#include "support/x_display.h"

namespace zc {
using platform::WindowRect;

namespace {

// Stands in for the calling app window. Both members are optional so a test can reset either one
// to make the window unmeasurable, and the two overrides hand them back unchanged.
struct FakeAppWindow : platform::AppWindow {
  std::optional<platform::WindowPoint> pos;
  std::optional<platform::WindowSize> size;
  FakeAppWindow(int x, int y, int w, int h) : pos(platform::WindowPoint{x, y}), size(platform::WindowSize{w, h}) {}
  std::optional<platform::WindowPoint> outer_position() const override { return pos; }
  std::optional<platform::WindowSize> outer_size() const override { return size; }
};

// Runs a command with empty object arguments and an optional caller window, then reads the answer
// as soon as invoke_handler returns. This only works if the handler replies before it returns;
// otherwise the "<not answered>" placeholder comes back. An unhandled name fails the test.
Answer call_with_window(const std::string& name, std::shared_ptr<const platform::AppWindow> window = nullptr) {
  Answer out{false, "<not answered>"};
  Call c;
  c.name = name;
  c.args = Json::object();
  c.window = std::move(window);
  c.reply = [&](Answer a) { out = std::move(a); };
  EXPECT_TRUE(invoke_handler(std::move(c)));
  return out;
}

// Answers the raw text of game_viewport, which the tests compare with "null" or with rect_text. A
// failed answer is recorded, but its text is still returned.
std::string viewport() {
  Answer a = call_with_window("game_viewport");
  EXPECT_TRUE(a.ok) << a.text;
  return a.text;
}

// Builds the exact JSON text expected from game_viewport, members in x, y, width, height order
// with no blanks. For example, (100, 50, 800, 600) gives
// {"x":100,"y":50,"width":800,"height":600}. The comparison is textual, so order and spacing
// matter.
std::string rect_text(int x, int y, int w, int h) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + ",\"width\":" + std::to_string(w) +
         ",\"height\":" + std::to_string(h) + "}";
}

// Asks league_covers_us with a fake caller at the given rectangle; only the exact text "true"
// counts as covered.
bool covers(int x, int y, int w, int h) {
  Answer a = call_with_window("league_covers_us", std::make_shared<FakeAppWindow>(x, y, w, h));
  EXPECT_TRUE(a.ok) << a.text;
  return a.text == "true";
}

// One Xvfb serves the whole suite. Each test gets its own DISPLAY setting and its own window
// helper on that server.
class WindowGeometry : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new test::Xvfb(); }
  // Runs once after the suite's last test, so server_ is null outside the suite.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The server is created in SetUpTestSuite; if it is not running, every test in the suite fails
  // here.
  void SetUp() override {
    // Xvfb is part of the test set-up (scripts/setup): a server that does not start is a
    // failure, never a skip.
    ASSERT_TRUE(server_->running()) << "no X server could be started: " << server_->error();
    display_ = std::make_unique<test::ScopedEnv>("DISPLAY", server_->display());
    windows_ = std::make_unique<test::TestWindows>(server_->display());
  }
  // Undoes SetUp in reverse order: the window helper goes before the DISPLAY override is dropped.
  void TearDown() override {
    windows_.reset();
    display_.reset();
  }
  test::TestWindows& windows() { return *windows_; }

  // Owned raw pointer, shared by every test of the suite and valid only between SetUpTestSuite and
  // TearDownTestSuite.
  static test::Xvfb* server_;
  std::unique_ptr<test::ScopedEnv> display_;
  std::unique_ptr<test::TestWindows> windows_;
};
test::Xvfb* WindowGeometry::server_ = nullptr;

// Follows one game window through its whole life: no window, mapped, moved and resized, on a
// negative x, iconified and restored, unmapped and remapped, then destroyed. Each hidden or absent
// state must answer "null".
TEST_F(WindowGeometry, GameViewportFollowsTheGameWindow) {
  EXPECT_EQ(viewport(), "null") << "no game window";
  auto game = windows().map("RiotWindowClass", std::nullopt, 100, 50, 800, 600);
  EXPECT_EQ(viewport(), rect_text(100, 50, 800, 600)) << "members in field order, not sorted";

  windows().move(game, 300, 120);
  windows().resize(game, 1024, 700);
  EXPECT_EQ(viewport(), rect_text(300, 120, 1024, 700));

  // A negative x must pass through unchanged, not be clamped to the screen.
  windows().move(game, -1600, 40);
  EXPECT_EQ(viewport(), rect_text(-1600, 40, 1024, 700)) << "a monitor left of the primary one";

  windows().iconify(game);
  EXPECT_EQ(viewport(), "null") << "minimised";
  // Restoring must bring back the last geometry, so the rectangle from before iconifying
  // reappears.
  windows().normal(game);
  EXPECT_EQ(viewport(), rect_text(-1600, 40, 1024, 700));

  windows().unmap(game);
  EXPECT_EQ(viewport(), "null") << "not visible";
  windows().remap(game);
  EXPECT_EQ(viewport(), rect_text(-1600, 40, 1024, 700));

  windows().destroy(game);
  EXPECT_EQ(viewport(), "null");
}

// The frame sits at (200, 100) and the client area is offset by (4, 28), so the expected rectangle
// is the client area in root coordinates.
TEST_F(WindowGeometry, ClientAreaInsideAWindowManagersFrame) {
  // A reparenting window manager: the frame is the root's child, the game's window sits in it.
  auto game = windows().map_framed("RiotWindowClass", "League of Legends (TM) Client", 200, 100, 4, 28, 1280, 720);
  // 200 + 4 = 204 and 100 + 28 = 128; the frame's borders and title bar are excluded.
  EXPECT_EQ(viewport(), rect_text(204, 128, 1280, 720)) << "the client area, without the frame";
  windows().move(windows().frame_of(game), -10, -20);
  // Moving the frame to (-10, -20) carries the client with it: -10 + 4 = -6 and -20 + 28 = 8.
  EXPECT_EQ(viewport(), rect_text(-6, 8, 1280, 720));
  windows().iconify(game);
  EXPECT_EQ(viewport(), "null");
}

// Class names must match exactly, including letter case and length. A title, when one is given,
// must also match exactly; none given means any title.
TEST_F(WindowGeometry, MatchesTheClassPartOfWmClassAndTheExactTitle) {
  windows().map("riotwindowclass", std::nullopt, 0, 0, 100, 100);  // letter case differs
  windows().map("RiotWindowClassX", std::nullopt, 0, 0, 100, 100);
  EXPECT_EQ(viewport(), "null");
  // No window carries this name as its class, so there is no rectangle.
  EXPECT_EQ(platform::find_window_rect("instance-of-RCLIENT", std::nullopt), std::nullopt);

  windows().map("RCLIENT", "League of Legends ", 10, 10, 200, 100);  // trailing blank
  windows().map("RCLIENT", "Riot Client", 10, 10, 200, 100);
  EXPECT_EQ(platform::find_window_rect("RCLIENT", std::string_view("League of Legends")), std::nullopt);
  // Both candidate windows share the same rectangle, so this checks only that a nullopt title
  // accepts one of them, not which one.
  EXPECT_EQ(platform::find_window_rect("RCLIENT", std::nullopt), (WindowRect{10, 10, 200, 100})) << "any title";

  // A title in WM_NAME alone (no _NET_WM_NAME) counts too.
  windows().map("RCLIENT", "League of Legends", 30, 40, 1280, 720, /*net_wm_name=*/false);
  // Only this window has the exact title, so its rectangle (30, 40, 1280, 720) is the one
  // answered.
  EXPECT_EQ(platform::find_window_rect("RCLIENT", std::string_view("League of Legends")),
            (WindowRect{30, 40, 1280, 720}));
}

// The window mapped later is on top and answers first; raising the lower one makes its rectangle
// the answer.
TEST_F(WindowGeometry, TheTopmostMatchingWindowIsAnswered) {
  auto lower = windows().map("RiotWindowClass", std::nullopt, 0, 0, 640, 480);
  auto upper = windows().map("RiotWindowClass", std::nullopt, 50, 60, 800, 600);
  EXPECT_EQ(viewport(), rect_text(50, 60, 800, 600));
  windows().raise(lower);
  EXPECT_EQ(viewport(), rect_text(0, 0, 640, 480));
  (void)upper;
}

// By these checks, rectangles overlap only when they share at least one pixel; edges that merely
// touch do not count. With the client at (0, 0, 500, 300), a caller at x 500 starts exactly where
// the client ends.
TEST_F(WindowGeometry, LeagueCoversUsWithTheGameOrTheClient) {
  // App window at (500, 300), 300 x 300.
  EXPECT_FALSE(covers(500, 300, 300, 300)) << "no League window";

  auto client = windows().map("RCLIENT", "League of Legends", 0, 0, 500, 300);
  EXPECT_FALSE(covers(500, 300, 300, 300)) << "touching at a corner";
  EXPECT_FALSE(covers(500, 0, 300, 300)) << "left edge equal to L.x + L.width";
  EXPECT_FALSE(covers(0, 300, 300, 300)) << "top edge equal to L.y + L.height";
  // 499 < 500 and 299 < 300, so pixel (499, 299) lies in both rectangles.
  EXPECT_TRUE(covers(499, 299, 300, 300)) << "one pixel in common";
  EXPECT_TRUE(covers(100, 100, 50, 50)) << "wholly inside";
  EXPECT_TRUE(covers(-100, -100, 2000, 2000)) << "League window wholly inside ours";
  // -300 + 300 = 0, so the right edge meets the client's left edge without overlap.
  EXPECT_FALSE(covers(-300, 0, 300, 300)) << "right edge equal to L.x";

  // The game window is asked first; the client only when the game gives none.
  auto game = windows().map("RiotWindowClass", std::nullopt, 900, 500, 200, 200);
  // The game at (900, 500, 200, 200) misses (100, 100, 50, 50), and the client is not consulted
  // even though it would overlap.
  EXPECT_FALSE(covers(100, 100, 50, 50)) << "the game's rectangle decides";
  EXPECT_TRUE(covers(1000, 600, 10, 10));
  windows().iconify(game);
  // With the game iconified it gives no rectangle, so the client's rectangle decides.
  EXPECT_TRUE(covers(100, 100, 50, 50)) << "minimised game: the client's rectangle";
  windows().unmap(client);
  // Game iconified and client unmapped: with no League rectangle the answer is false.
  EXPECT_FALSE(covers(100, 100, 50, 50));

  // Negative coordinates: a League window on a monitor left of the primary one.
  windows().normal(game);
  // The game now spans x from -250 to -50 and y from 500 to 700.
  windows().move(game, -250, 500);
  // -100 < -50 and -250 < -50, so the overlap is real.
  EXPECT_TRUE(covers(-100, 550, 50, 50));
  EXPECT_FALSE(covers(-50, 550, 50, 50)) << "left edge equal to L.x + L.width (-50)";

  // The calling window cannot be measured.
  auto unmeasured = std::make_shared<FakeAppWindow>(-100, 550, 50, 50);
  // An unknown position answers a successful "false" rather than an error; the next case does the
  // same with an unknown size.
  unmeasured->pos.reset();
  EXPECT_EQ(call_with_window("league_covers_us", unmeasured), (Answer{true, "false"}));
  unmeasured = std::make_shared<FakeAppWindow>(-100, 550, 50, 50);
  unmeasured->size.reset();
  EXPECT_EQ(call_with_window("league_covers_us", unmeasured), (Answer{true, "false"}));
  // Without a caller window the command itself fails, unlike the unmeasurable cases above.
  EXPECT_FALSE(call_with_window("league_covers_us").ok) << "no calling window: the shell's error";
}

// League under Wine: the Windows classes never reach X11. WM_CLASS's instance part is the
// lower-cased executable name, its class part "Wine" (older Wine) or that same name (newer).
using WmClass = test::TestWindows::WmClass;

// Each WM_CLASS form gets a full cycle. The window is destroyed at the end so the next form starts
// with no game window.
TEST_F(WindowGeometry, GameViewportFindsTheGameUnderWine) {
  const WmClass forms[] = {
      {"league of legends.exe", "Wine"},
      {"league of legends.exe", "league of legends.exe"},
      {"League of Legends.exe", "Wine"},  // letter case does not matter
  };
  for (const WmClass& form : forms) {
    SCOPED_TRACE(form.instance + " / " + form.cls);
    auto game = windows().map(form, "League of Legends (TM) Client", 100, 50, 800, 600);
    EXPECT_EQ(viewport(), rect_text(100, 50, 800, 600));
    EXPECT_TRUE(covers(150, 100, 50, 50)) << "the game covers us";
    EXPECT_FALSE(covers(900, 50, 50, 50)) << "beside the game";
    windows().move(game, -1600, 40);
    EXPECT_EQ(viewport(), rect_text(-1600, 40, 800, 600));
    windows().iconify(game);
    EXPECT_EQ(viewport(), "null") << "minimised";
    // The spot lies inside the moved game's span (-1600 to -800), but an iconified game gives no
    // rectangle and no client is mapped.
    EXPECT_FALSE(covers(-1500, 100, 50, 50));
    windows().destroy(game);
  }
  // Inside a reparenting window manager's frame, as a desktop runs it.
  auto game = windows().map_framed(WmClass{"league of legends.exe", "league of legends.exe"},
                                   "League of Legends (TM) Client", 200, 100, 4, 28, 1280, 720);
  // Same frame arithmetic as the non-Wine framed case: 200 + 4 and 100 + 28.
  EXPECT_EQ(viewport(), rect_text(204, 128, 1280, 720));
  windows().iconify(game);
  EXPECT_EQ(viewport(), "null");
}

// Client forms under Wine are found for covers but never for the game viewport.
TEST_F(WindowGeometry, LeagueCoversUsWithTheClientUnderWine) {
  const WmClass forms[] = {
      {"leagueclientux.exe", "Wine"},
      {"leagueclientux.exe", "leagueclientux.exe"},
      {"LeagueClientUx.exe", "Wine"},
  };
  for (const WmClass& form : forms) {
    SCOPED_TRACE(form.instance + " / " + form.cls);
    auto client = windows().map(form, "League of Legends", 0, 0, 500, 300);
    EXPECT_TRUE(covers(100, 100, 50, 50));
    EXPECT_TRUE(covers(499, 299, 300, 300)) << "one pixel in common";
    EXPECT_FALSE(covers(500, 0, 300, 300)) << "beside the client";
    EXPECT_EQ(viewport(), "null") << "the client is not the game";
    windows().unmap(client);
    EXPECT_FALSE(covers(100, 100, 50, 50));
    // Destroyed after the unmap check so the next form starts with no client window.
    windows().destroy(client);
  }
  // The client's title as WM_NAME alone counts too.
  auto client = windows().map(WmClass{"leagueclientux.exe", "Wine"}, "League of Legends", 0, 0, 500, 300,
                              /*net_wm_name=*/false);
  EXPECT_TRUE(covers(100, 100, 50, 50));
  // The game, under Wine too, is asked first.
  auto game = windows().map(WmClass{"league of legends.exe", "Wine"}, std::nullopt, 900, 500, 200, 200);
  // The Wine game is asked before the Wine client, exactly as with the native classes.
  EXPECT_FALSE(covers(100, 100, 50, 50)) << "the game's rectangle decides";
  EXPECT_TRUE(covers(1000, 600, 10, 10));
  windows().iconify(game);
  EXPECT_TRUE(covers(100, 100, 50, 50)) << "minimised game: the client's rectangle";
  (void)client;
}

// Near misses of the Wine names and titles. Each window is destroyed before the next case, so an
// earlier case can never be the one that matches.
TEST_F(WindowGeometry, OtherWineWindowsAreNoLeagueWindows) {
  struct Case {
    const char* what;
    WmClass wm_class;
    std::optional<std::string> title;
  };
  const Case cases[] = {
      {"the client's executable with another title", {"leagueclientux.exe", "Wine"}, "Riot Client"},
      {"the client's executable, title with a trailing blank", {"leagueclientux.exe", "Wine"}, "League of Legends "},
      {"the client's executable without a title", {"leagueclientux.exe", "leagueclientux.exe"}, std::nullopt},
      {"the client's render process", {"leagueclientuxrender.exe", "Wine"}, "League of Legends"},
      {"the Riot client", {"riotclientux.exe", "riotclientux.exe"}, "League of Legends"},
      {"another Wine program", {"explorer.exe", "Wine"}, "League of Legends"},
      {"the executable in the class part only", {"wine", "league of legends.exe"}, std::nullopt},
      {"a longer executable name", {"league of legends.exe.bak", "Wine"}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto w = windows().map(c.wm_class, c.title, 0, 0, 800, 600);
    EXPECT_EQ(viewport(), "null") << c.what;
    EXPECT_FALSE(covers(100, 100, 50, 50)) << c.what;
    windows().destroy(w);
  }
}

// The Wine-named League windows skip hidden windows even when they sit higher in the stacking
// order.
TEST_F(WindowGeometry, HiddenWindowsOfTheLeagueProgramsArePassedOver) {
  // Every window of a Wine program carries its WM_CLASS, the hidden ones (created later, so
  // higher in the stacking order) as well.
  windows().map(WmClass{"league of legends.exe", "Wine"}, "League of Legends (TM) Client", 100, 50, 800, 600);
  // Created after the visible game, so it is stacked above it, yet the visible game is still
  // answered.
  windows().create_hidden(WmClass{"league of legends.exe", "Wine"}, "Default IME", 0, 0, 1, 1);
  EXPECT_EQ(viewport(), rect_text(100, 50, 800, 600));

  windows().map(WmClass{"leagueclientux.exe", "Wine"}, "League of Legends", 1000, 0, 200, 100);
  windows().create_hidden(WmClass{"leagueclientux.exe", "Wine"}, "League of Legends", 0, 0, 1280, 720);
  // A hidden game window above the visible one is also skipped.
  auto hidden_game = windows().create_hidden(WmClass{"league of legends.exe", "Wine"}, std::nullopt, 0, 0, 1280, 720);
  EXPECT_EQ(viewport(), rect_text(100, 50, 800, 600));
  windows().destroy(hidden_game);

  // A window named by its class: the topmost one decides, shown or not.
  windows().map("RiotWindowClass", std::nullopt, 300, 300, 640, 480);
  EXPECT_EQ(viewport(), rect_text(300, 300, 640, 480));
  // Unlike the Wine forms, a class-named window is decided by the topmost window of that class, so
  // a hidden one there gives "null".
  windows().create_hidden(WmClass{"instance", "RiotWindowClass"}, std::nullopt, 0, 0, 640, 480);
  EXPECT_EQ(viewport(), "null") << "the topmost window of the class is hidden";
}

// Covers both an unset DISPLAY and one naming :65000, which the test expects to be unreachable.
// Both look-ups must answer successfully with "null" and "false" rather than fail.
TEST(WindowGeometryWithoutDisplay, NoDisplayIsNoWindow) {
  for (std::optional<std::string> display : {std::optional<std::string>{}, std::optional<std::string>{":65000"}}) {
    test::ScopedEnv env("DISPLAY", display);
    EXPECT_EQ(call_with_window("game_viewport"), (Answer{true, "null"}));
    EXPECT_EQ(call_with_window("league_covers_us", std::make_shared<FakeAppWindow>(0, 0, 300, 300)), (Answer{true, "false"}));
  }
}

// The shell hands the look-ups the window system's own connection. On its thread they ask it
// whatever $DISPLAY says and open no connection of their own, however many there are; on
// any other thread they open their own to $DISPLAY.
TEST(WindowGeometrySharedDisplay, LookUpsAskTheSharedConnectionOnItsThreadOnly) {
  // Two servers: the game window lives on the first, while DISPLAY names the second, which has no
  // windows.
  test::Xvfb shared_server(true), other;
  ASSERT_TRUE(shared_server.running()) << shared_server.error();
  ASSERT_TRUE(other.running()) << other.error();
  test::TestWindows windows(shared_server.display());
  windows.map(test::TestWindows::WmClass{"league of legends.exe", "Wine"}, "League of Legends (TM) Client", 10, 20, 300,
              200);
  // This connection to the first server is the one handed over for sharing; it must stay open
  // while shared.
  Display* d = XOpenDisplay(shared_server.display().c_str());
  ASSERT_NE(d, nullptr);
  test::ScopedEnv env("DISPLAY", other.display());  // no game window there
  platform::share_display_for_lookups(d);

  // Connections this process holds on the shared server. The count must not grow over 500 rounds
  // of both look-ups.
  const std::size_t before = shared_server.connections_from(::getpid());
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(viewport(), rect_text(10, 20, 300, 200)) << "call " << i;
    ASSERT_TRUE(covers(0, 0, 50, 50)) << "call " << i;
  }
  EXPECT_EQ(shared_server.connections_from(::getpid()), before) << "a look-up opened a connection of its own";

  std::string elsewhere;
  // A fresh thread cannot use the shared connection, so it goes to DISPLAY and finds no game.
  std::thread([&] { elsewhere = viewport(); }).join();
  EXPECT_EQ(elsewhere, "null") << "another thread asks $DISPLAY";

  // Sharing is withdrawn before the connection is closed, so no look-up can reach a closed
  // Display.
  platform::share_display_for_lookups(nullptr);
  EXPECT_EQ(viewport(), "null") << "without a shared connection, $DISPLAY again";
  XCloseDisplay(d);
}

}  // namespace

}  // namespace zc
