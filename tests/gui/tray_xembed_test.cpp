// The tray as an XEmbed icon: with no StatusNotifierWatcher on the session bus, the icon
// docks in the X tray of `trayer` under an X server of the test's own, and real pointer
// clicks (xdotool) on it reach the handlers; a right click opens the menu.
#include <gtest/gtest.h>

#include <thread>

#include "support/x_display.h"
#include "tray_support.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zc::test {
namespace {

using namespace std::chrono_literals;

struct Docked {
  Window window = 0;
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};

bool has_property(Display* d, Window w, Atom property) {
  int count = 0;
  Atom* props = XListProperties(d, w, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || props[i] == property;
  if (props) XFree(props);
  return found;
}

// A viewable window that speaks XEmbed (_XEMBED_INFO) inside another client's window:
// the icon as the tray embedded it.
std::optional<Docked> find_docked(Display* d, Window w, Window root, Atom xembed_info, int depth = 0) {
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &r, &parent, &children, &n)) return std::nullopt;
  std::optional<Docked> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    Window c = children[i];
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, c, &a)) continue;
    if (depth > 0 && a.map_state == IsViewable && has_property(d, c, xembed_info) && a.width > 1 && a.height > 1) {
      Window child = 0;
      Docked docked{c, 0, 0, a.width, a.height};
      XTranslateCoordinates(d, c, root, 0, 0, &docked.x, &docked.y, &child);
      found = docked;
    } else {
      found = find_docked(d, c, root, xembed_info, depth + 1);
    }
  }
  if (children) XFree(children);
  return found;
}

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

  // trayer's system tray, once it owns the tray selection.
  std::unique_ptr<OutputChild> start_trayer() {
    auto trayer = std::make_unique<OutputChild>(
        "trayer", std::vector<std::string>{"--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                                           "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
        env());
    EXPECT_TRUE(trayer->started()) << "trayer did not start";
    Atom selection = XInternAtom(d_, "_NET_SYSTEM_TRAY_S0", False);
    for (int i = 0; i < 200 && XGetSelectionOwner(d_, selection) == None; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_NE(XGetSelectionOwner(d_, selection), static_cast<Window>(None)) << "trayer owns no tray selection";
    return trayer;
  }

  std::optional<Docked> wait_docked() {
    Atom xembed_info = XInternAtom(d_, "_XEMBED_INFO", False);
    Window root = DefaultRootWindow(d_);
    for (int i = 0; i < 200; ++i) {
      if (auto docked = find_docked(d_, root, root, xembed_info)) return docked;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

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
  xdotool({"click", "3"});
  EXPECT_EQ(probe.next_line(10s), std::optional<std::string>("icon click right down"));
  std::this_thread::sleep_for(500ms);  // the menu maps and grabs the keyboard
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
