// The page's drag region moves the window; its no-drag groups do not.
#include <gtest/gtest.h>

#include "gui_harness.h"

namespace zc::test {
namespace {

TEST(Drag, TitleBarMovesTheWindowAndButtonsDoNot) {
  // One press position per case, with whether that press should drag the window.
  struct Case {
    const char* what;
    int x, y;  // the press, relative to the window
    bool moves;
  };
  // The title bar at (60,14) drags, the button at (270,14) sits in a no-drag group, and (150,150)
  // is page content below the bar.
  for (Case c : {Case{"the title bar", 60, 14, true}, Case{"the no-drag group's button", 270, 14, false},
                 Case{"the page below the title bar", 150, 150, false}}) {
    SCOPED_TRACE(c.what);
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    TempDir dir;
    Program program(desktop, {}, page_script(dir.path(), R"js(
testLayout();
requestAnimationFrame(() => requestAnimationFrame(() => report("ready", 1)));
)js"));
    ASSERT_TRUE(program.wait_report("ready")) << program.output();
    auto before = wait_window(desktop.x(), is_mapped);
    ASSERT_TRUE(is_mapped(before));
    // Converts the window-relative press into root coordinates for xdotool.
    int px = before->x + c.x, py = before->y + c.y;
    std::string moves = "xdotool mousemove " + std::to_string(px) + " " + std::to_string(py) +
                        " sleep 0.2 mousedown 1 sleep 0.3";
    // Ten moves of (10,8) each end the pointer at +100,+80 from the press; small steps with pauses
    // give the program motion events to follow.
    for (int step = 1; step <= 10; ++step) {
      moves += " mousemove " + std::to_string(px + step * 10) + " " + std::to_string(py + step * 8) + " sleep 0.03";
    }
    moves += " sleep 0.2 mouseup 1";
    ASSERT_EQ(run_tool(desktop, moves), 0);
    auto moved_to = [&](const std::optional<XWindow>& w) {
      // The window must end displaced by exactly the pointer's total travel.
      return w && w->x == before->x + 100 && w->y == before->y + 80;
    };
    std::optional<XWindow> after;
    if (c.moves) {
      // The window follows the pointer once the program has handled the motion (10 s at most).
      for (int i = 0; i < 200 && !moved_to(after = find_window(desktop.x())); ++i) std::this_thread::sleep_for(50ms);
    } else {
      // A window that stays put gives no event to wait for, so the test waits a fixed time and
      // then looks once.
      std::this_thread::sleep_for(300ms);
      after = find_window(desktop.x());
    }
    ASSERT_TRUE(after);
    if (c.moves) {
      EXPECT_EQ(after->x, before->x + 100);
      EXPECT_EQ(after->y, before->y + 80);
    } else {
      EXPECT_EQ(after->x, before->x);
      EXPECT_EQ(after->y, before->y);
    }
  }
}

}  // namespace
}  // namespace zc::test
