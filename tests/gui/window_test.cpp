// The window "main" as X sees it: size, place, frame, visual, transparency, title, class,
// a quiet start, and a display that cannot be opened.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "gui_harness.h"

namespace zc::test {
namespace {

// Paints nothing below the title bar, so the screen behind must show through there.
constexpr const char* SEE_THROUGH = R"js(
testLayout();
requestAnimationFrame(() => requestAnimationFrame(() => report("ready", { visible: document.visibilityState })));
)js";

TEST(Window, OpensCentredUndecoratedAndTransparent) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), SEE_THROUGH));
  ASSERT_TRUE(program.wait_report("ready")) << program.output();
  auto w = wait_window(desktop.x(), is_mapped);
  ASSERT_TRUE(is_mapped(w)) << program.output();
  EXPECT_EQ(w->width, 300);
  EXPECT_EQ(w->height, 300);
  EXPECT_EQ(w->x, (1280 - 300) / 2);
  EXPECT_EQ(w->y, (800 - 300) / 2);
  EXPECT_EQ(w->depth, 32) << "an RGBA visual";
  EXPECT_EQ(w->title, "Zobrin Connector");
  EXPECT_EQ(w->instance, "app.zobrin.Connector");
  EXPECT_EQ(w->cls, "app.zobrin.Connector");
  auto hints = motif_hints(desktop.x(), w->id);
  ASSERT_TRUE(hints) << "no _MOTIF_WM_HINTS";
  ASSERT_GE(hints->size(), 3u);
  EXPECT_TRUE((*hints)[0] & 2) << "the decorations field is set";
  EXPECT_EQ((*hints)[2], 0) << "no decorations";

  // Once the compositor has drawn the title bar (10 s at most), compare with the bare screen.
  for (int i = 0; i < 200 && screen_pixel(desktop.x(), w->x + 150, w->y + 4) != 0x1c1b19u; ++i)
    std::this_thread::sleep_for(50ms);
  unsigned long screen = screen_pixel(desktop.x(), 5, 5);
  EXPECT_EQ(screen_pixel(desktop.x(), w->x + 150, w->y + 200), screen) << "the unpainted part shows the screen";
  EXPECT_EQ(screen_pixel(desktop.x(), w->x + 2, w->y + 300 - 2), screen);
  EXPECT_EQ(screen_pixel(desktop.x(), w->x + 150, w->y + 4), 0x1c1b19u) << "the title bar is opaque";
  program.stop();
}

TEST(Window, QuietStartMapsNothingButRunsThePage) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {"--quiet"},
                  page_script(dir.path(), R"js(
connector.invoke("launched_quiet").then((q) => report("quiet", q));
)js"));
  auto quiet = program.wait_report("quiet");
  ASSERT_TRUE(quiet) << program.output();
  EXPECT_EQ(*quiet, "quiet true");
  auto w = find_window(desktop.x());
  ASSERT_TRUE(w) << "the window exists";
  EXPECT_FALSE(w->mapped);
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(find_window(desktop.x())->mapped) << "and stays hidden";
  EXPECT_FALSE(program.wait_exit(0ms)) << "the program runs";
}

// Two listeners on the window's size; the first stops after the first resize, so the
// second resize reaches the second listener alone.
constexpr const char* RESIZE_LISTENERS = R"js(
const stopFirst = connector.window.onResized((size) => {
  report("first", size);
  stopFirst();
});
connector.window.onResized((size) => report("second", size));
sleep(300).then(() => report("ready", 1));
)js";

TEST(Window, ResizesReachThePageListenersUntilTheyStop) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), RESIZE_LISTENERS));
  ASSERT_TRUE(program.wait_report("ready")) << program.output();
  auto w = wait_window(desktop.x(), is_mapped);
  ASSERT_TRUE(is_mapped(w)) << program.output();
  const std::string id = std::to_string(w->id);

  ASSERT_EQ(run_tool(desktop, "xdotool windowsize --sync " + id + " 420 360"), 0);
  EXPECT_EQ(program.wait_report("first"), std::optional<std::string>(R"(first {"height":360,"width":420})"));
  EXPECT_EQ(program.wait_report("second"), std::optional<std::string>(R"(second {"height":360,"width":420})"));

  ASSERT_EQ(run_tool(desktop, "xdotool windowsize --sync " + id + " 500 400"), 0);
  EXPECT_EQ(program.wait_report("second"), std::optional<std::string>(R"(second {"height":400,"width":500})"));
  EXPECT_FALSE(program.wait_report("first", 1s)) << "a stopped listener hears nothing more";
  program.stop();
}

// The page sends every event id below its first listener's to "unlisten": the window's
// other handlers, made before it (the close-to-hide rule among them), must stay.
constexpr const char* FOREIGN_EVENT_IDS = R"js(
connector.invoke("set_close_hides", {on: true}).then(async () => {
  const own = await connector.invoke("plugin:event|listen", {event: "resized", handler: 0});
  const calls = [];
  for (let id = 1; id < own; ++id) {
    calls.push(settle(connector.invoke("plugin:event|unlisten", {event: "resized", eventId: id})));
  }
  await Promise.all(calls);
  connector.window.onResized((size) => report("resized", size));
  report("stopped", own > 1);
});
)js";

TEST(Window, EventIdsOtherThanTheListenersStopNothing) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), FOREIGN_EVENT_IDS));
  ASSERT_EQ(program.wait_report("stopped", 60s), std::optional<std::string>("stopped true")) << program.output();
  auto w = wait_window(desktop.x(), is_mapped);
  ASSERT_TRUE(is_mapped(w)) << program.output();
  ASSERT_EQ(run_tool(desktop, "xdotool windowsize --sync " + std::to_string(w->id) + " 410 330"), 0);
  EXPECT_EQ(program.wait_report("resized"), std::optional<std::string>(R"(resized {"height":330,"width":410})"));
  request_close(desktop.x(), w->id);
  EXPECT_TRUE(is_unmapped(wait_window(desktop.x(), is_unmapped))) << "the close request still hides";
  EXPECT_FALSE(program.wait_exit(500ms)) << program.output();
  program.stop();
}

// A display no server answers: the first number from 99 up that cannot be opened.
std::string absent_display() {
  for (int n = 99;; ++n) {
    std::string name = ":" + std::to_string(n);
    Display* d = XOpenDisplay(name.c_str());
    if (!d) return name;
    XCloseDisplay(d);
  }
}

TEST(Window, ADisplayThatCannotBeOpenedIsNamedAsGiven) {
  Desktop desktop;  // DISPLAY names the desktop's server, which is there
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  const std::string absent = absent_display();
  const std::vector<std::string> forms[] = {
      {"--display=" + absent}, {"--display", absent}, {"--quiet", "--display=" + absent}};
  for (const auto& args : forms) {
    Program program(desktop, args);
    auto code = program.wait_exit(60s);
    ASSERT_TRUE(code) << "the program did not end; " << program.output();
    EXPECT_EQ(*code, 1);
    const std::string expected = "Zobrin Connector could not start: cannot open display " + absent + "\n";
    // The output may still be on its way from the pipe.
    for (int i = 0; i < 500 && program.output().find(expected) == std::string::npos; ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_NE(program.output().find(expected), std::string::npos) << args.back() << ": " << program.output();
    EXPECT_EQ(program.output().find("display " + desktop.display() + "\n"), std::string::npos) << "not $DISPLAY";
  }
}

}  // namespace
}  // namespace zc::test
