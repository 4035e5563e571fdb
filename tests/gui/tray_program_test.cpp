// The tray of the real program: as a StatusNotifierItem that a stand-in watcher on the
// desktop's session bus sees and drives as a tray host would, and as an XEmbed icon docked
// in `trayer` and clicked with the pointer when no watcher runs.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "gui_harness.h"
#include "tray_watcher.h"
#include "x_tray.h"

namespace zc::test {
namespace {

// The page arms the close-to-hide rule, then says so.
std::string arm_close_hides(bool on) {
  return std::string("connector.invoke('set_close_hides', {on: ") + (on ? "true" : "false") +
         "}).then(() => report('armed', 1));";
}

void call_item(GDBusConnection* bus, const std::string& service, const char* method, GVariant* args) {
  GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, args);
  ASSERT_NE(reply, nullptr) << method;
  g_variant_unref(reply);
}

// The menu's entries once its server answers with both.
std::vector<MenuEntry> wait_menu(GDBusConnection* bus, const std::string& service, const std::string& path) {
  std::vector<MenuEntry> menu;
  for (int i = 0; i < 100 && menu.size() < 2; ++i) {
    menu = menu_layout(bus, service, path);
    if (menu.size() < 2) std::this_thread::sleep_for(50ms);
  }
  return menu;
}

// Stays hidden for a while: nothing showed it.
void expect_stays_hidden(Display* d, const char* after) {
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(is_unmapped(find_window(d))) << "the window showed after " << after;
}

TEST(ProgramTray, ItemShowsTheWindowOnActivateAndOpenAndQuitEndsWithZero) {
  for (bool close_hides : {true, false}) {
    SCOPED_TRACE(close_hides ? "close_hides true" : "close_hides false");
    Desktop desktop;
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    StandInWatcher watcher(desktop.bus());
    ASSERT_TRUE(watcher.error().empty()) << watcher.error();
    TempDir dir;
    Program program(desktop, {"--quiet"}, page_script(dir.path(), arm_close_hides(close_hides)));
    ASSERT_TRUE(program.wait_report("armed")) << program.output();

    auto reg = watcher.wait_registration(0, 20s);
    ASSERT_TRUE(reg) << "the program's item did not register\n" << program.output();
    GDBusConnection* bus = watcher.bus();
    const std::string& item = reg->service;
    EXPECT_EQ(string_property(bus, item, "Id"), "app.zobrin.Connector");
    EXPECT_EQ(tooltip_title(bus, item), "Zobrin Connector");
    GVariant* pixmaps = item_property(bus, item, "IconPixmap");
    ASSERT_NE(pixmaps, nullptr);
    EXPECT_EQ(g_variant_n_children(pixmaps), 1u) << "the window icon is the tray icon";
    g_variant_unref(pixmaps);

    std::string menu_path = string_property(bus, item, "Menu");
    auto menu = wait_menu(bus, item, menu_path);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(menu[0].label, "Open");
    EXPECT_EQ(menu[1].label, "Quit");

    // Started quietly: hidden. The middle and right buttons show nothing; Activate (the
    // left click) does.
    ASSERT_TRUE(is_unmapped(find_window(desktop.x())));
    call_item(bus, item, "SecondaryActivate", g_variant_new("(ii)", 5, 5));
    call_item(bus, item, "ContextMenu", g_variant_new("(ii)", 5, 5));
    expect_stays_hidden(desktop.x(), "the middle and right buttons");
    call_item(bus, item, "Activate", g_variant_new("(ii)", 5, 5));
    auto shown = wait_window(desktop.x(), is_mapped);
    ASSERT_TRUE(is_mapped(shown)) << "Activate shows the window";

    if (close_hides) {
      // Hidden by a close request, shown again by the menu's "Open".
      request_close(desktop.x(), shown->id);
      ASSERT_TRUE(is_unmapped(wait_window(desktop.x(), is_unmapped)));
      ASSERT_TRUE(menu_click(bus, item, menu_path, menu[0].id));
      EXPECT_TRUE(is_mapped(wait_window(desktop.x(), is_mapped))) << "\"Open\" shows the window";
    }

    // A second launch hands over and ends; it makes no tray icon of its own.
    Program second(desktop, {"--quiet"}, {}, program.home());
    ASSERT_EQ(second.wait_exit(20s), std::optional<int>(0)) << second.output();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(watcher.registration_count(), 1u) << "one item, the first program's";

    ASSERT_TRUE(menu_click(bus, item, menu_path, menu[1].id));
    EXPECT_EQ(program.wait_exit(20s), std::optional<int>(0)) << "\"Quit\" ends with 0\n" << program.output();
  }
}

TEST(ProgramTray, XembedIconDocksInTrayerAndItsClicksReachTheProgram) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  auto trayer = start_trayer(desktop.x(), {{"DISPLAY", desktop.display()}, {"DBUS_SESSION_BUS_ADDRESS", desktop.bus()}});
  ASSERT_TRUE(trayer) << "trayer did not start or owns no tray selection";
  TempDir dir;
  Program program(desktop, {"--quiet"}, page_script(dir.path(), arm_close_hides(true)));
  ASSERT_TRUE(program.wait_report("armed")) << program.output();
  auto docked = wait_docked(desktop.x());
  ASSERT_TRUE(docked) << "the program's icon did not dock in trayer\n" << program.output();
  std::string at = std::to_string(docked->x + docked->width / 2) + " " + std::to_string(docked->y + docked->height / 2);

  ASSERT_TRUE(is_unmapped(find_window(desktop.x())));
  ASSERT_EQ(run_tool(desktop, "xdotool mousemove --sync " + at + " click 2"), 0);
  expect_stays_hidden(desktop.x(), "a middle click");
  ASSERT_EQ(run_tool(desktop, "xdotool mousemove --sync " + at + " click 1"), 0);
  EXPECT_TRUE(is_mapped(wait_window(desktop.x(), is_mapped))) << "a left click shows the window";

  // A right click opens the menu: "Quit", the second entry, from the keyboard.
  const int popups = viewable_popups(desktop.x());
  ASSERT_EQ(run_tool(desktop, "xdotool mousemove --sync " + at + " click 3"), 0);
  ASSERT_TRUE(wait_popup(desktop.x(), popups)) << "the menu did not open\n" << program.output();
  ASSERT_EQ(run_tool(desktop, "xdotool key Down Down Return"), 0);
  EXPECT_EQ(program.wait_exit(20s), std::optional<int>(0)) << "\"Quit\" ends with 0\n" << program.output();
}

}  // namespace
}  // namespace zc::test
