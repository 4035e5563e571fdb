// The window "main" as X sees it: size, place, frame, visual, transparency, title, class,
// and a quiet start.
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

  // Let the compositor draw the frame, then compare with the bare screen.
  std::this_thread::sleep_for(500ms);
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

}  // namespace
}  // namespace zc::test
