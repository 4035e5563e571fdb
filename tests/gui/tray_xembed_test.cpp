// The tray as an XEmbed icon: with no StatusNotifierWatcher on the session bus, the icon
// docks in the X tray of `trayer` under an X server of the test's own, and real pointer
// clicks (xdotool) on it reach the handlers; a right click opens the menu.
#include <gtest/gtest.h>

#include <thread>

#include "support/x_display.h"
#include "x_tray.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;

class TrayXembed : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.running()) << x_.error();
    ASSERT_FALSE(bus_.address().empty()) << bus_.error();
    d_ = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(d_, nullptr);
  }
  void TearDown() override {
    if (d_) XCloseDisplay(d_);
  }

  std::map<std::string, std::string> env() const {
    return {{"DISPLAY", x_.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus_.address()}, {"GTK_A11Y", "none"},
            {"NO_AT_BRIDGE", "1"}};
  }

  std::unique_ptr<OutputChild> start_trayer() {
    auto trayer = zc::test::start_trayer(d_, env());
    EXPECT_TRUE(trayer) << "trayer did not start or owns no tray selection";
    return trayer;
  }

  std::optional<Docked> wait_docked() { return zc::test::wait_docked(d_); }

  void xdotool(std::vector<std::string> args) {
    OutputChild tool("xdotool", std::move(args), env());
    ASSERT_TRUE(tool.started()) << "xdotool did not start";
    ASSERT_EQ(tool.wait_exit(10s), 0);
  }

  Xvfb x_;
  SessionBus bus_;
  Display* d_ = nullptr;
};

TEST_F(TrayXembed, DocksInTheXTrayAndClicksReachTheHandlers) {
  auto trayer = start_trayer();
  OutputChild probe((binary_dir() / "zobrin-test-tray-probe").string(), {}, env());
  ASSERT_TRUE(probe.wait_for_line("tray xembed", 20s));
  auto docked = wait_docked();
  ASSERT_TRUE(docked.has_value()) << "the icon did not dock in trayer";
  std::string cx = std::to_string(docked->x + docked->width / 2), cy = std::to_string(docked->y + docked->height / 2);

  // A left click: the press, then the release that shows the window.
  xdotool({"mousemove", "--sync", cx, cy});
  xdotool({"click", "1"});
  EXPECT_EQ(probe.next_line(10s), std::optional<std::string>("icon click left down"));
  EXPECT_EQ(probe.next_line(10s), std::optional<std::string>("icon click left up"));

  // A right click opens the menu: Open, then Quit, chosen from the keyboard as a user may.
  const int popups = viewable_popups(d_);
  xdotool({"click", "3"});
  EXPECT_EQ(probe.next_line(10s), std::optional<std::string>("icon click right down"));
  ASSERT_TRUE(wait_popup(d_, popups)) << "the menu did not open";
  xdotool({"key", "Down", "Down", "Return"});
  EXPECT_TRUE(probe.wait_for_line("menu quit", 10s));
  EXPECT_EQ(probe.wait_exit(10s), 0);
}

TEST_F(TrayXembed, WaitsForATrayThatStartsLater) {
  OutputChild probe((binary_dir() / "zobrin-test-tray-probe").string(), {}, env());
  ASSERT_TRUE(probe.wait_for_line("tray xembed", 20s)) << "no tray yet is no failure";
  std::this_thread::sleep_for(300ms);
  auto trayer = start_trayer();
  EXPECT_TRUE(wait_docked().has_value()) << "the icon did not dock in a tray that started after it";
}

}  // namespace
}  // namespace zc::test
