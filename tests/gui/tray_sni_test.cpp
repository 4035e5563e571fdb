// The tray as a StatusNotifierItem: a stand-in StatusNotifierWatcher on a session bus of
// the test's own sees the item register, reads its properties and its menu over
// com.canonical.dbusmenu, and drives it as a tray host would (Activate, menu events).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>

#include "shell/icon.h"
#include "support/x_display.h"
#include "processes.h"
#include "tray_watcher.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;

// Each test gets its own X server, session bus and watcher; members are built in declaration order
// and destroyed in reverse, so the watcher closes its connection before the bus it uses goes away.
class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    // An ASSERT in SetUp ends the test before its body runs; the watcher is only made once the bus
    // has an address to connect to.
    ASSERT_TRUE(x_.running()) << x_.error();
    ASSERT_FALSE(bus_.address().empty()) << bus_.error();
    watcher_ = std::make_unique<StandInWatcher>(bus_.address());
    ASSERT_TRUE(watcher_->error().empty()) << watcher_->error();
  }

  std::unique_ptr<OutputChild> start_probe() {
    // The probe talks only to this test's X display and bus; GTK_A11Y and NO_AT_BRIDGE keep GTK's
    // accessibility support from starting in the child. EXPECT is used rather than ASSERT because
    // this helper returns a value.
    auto probe = std::make_unique<OutputChild>((binary_dir() / "zobrin-test-tray-probe").string(), std::vector<std::string>{},
                                           std::map<std::string, std::string>{
                                               {"DISPLAY", x_.display()},
                                               {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                               {"GTK_A11Y", "none"},
                                               {"NO_AT_BRIDGE", "1"}});
    EXPECT_TRUE(probe->started());
    return probe;
  }

  // The probe's item once the watcher has seen it register.
  std::string registered_item(OutputChild& probe, std::size_t index = 0) {
    // The probe prints "tray sni" only once make_tray chose a StatusNotifierItem, so an XEmbed
    // tray fails here; an empty service tells the caller to stop, and each caller asserts on it.
    EXPECT_TRUE(probe.wait_for_line("tray sni", 20s));
    auto reg = watcher_->wait_registration(index, 20s);
    if (!reg) {
      ADD_FAILURE() << "the item did not register with the watcher";
      return {};
    }
    return reg->service;
  }

  Xvfb x_;
  SessionBus bus_;
  std::unique_ptr<StandInWatcher> watcher_;
};

TEST_F(TraySni, RegistersWithTheWatcherAndShowsTooltipTitleAndIcon) {
  auto probe = start_probe();
  std::string service = registered_item(*probe);
  ASSERT_FALSE(service.empty());
  // rfind at position 0 can only match at the start, so this checks that the service name begins
  // with the prefix.
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;
  GDBusConnection* bus = watcher_->bus();
  // The pause gives a repeated registration time to arrive before the count is read.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(watcher_->registration_count(), 1u) << "one item registers once";

  EXPECT_EQ(string_property(bus, service, "Id"), "app.zobrin.Connector");
  EXPECT_EQ(string_property(bus, service, "Title"), "Zobrin Connector");
  EXPECT_EQ(string_property(bus, service, "Status"), "Active");
  EXPECT_EQ(string_property(bus, service, "Category"), "ApplicationStatus");

  EXPECT_EQ(tooltip_title(bus, service), "Zobrin Connector");

  GVariant* is_menu = item_property(bus, service, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "the menu must open on a right click only";
  g_variant_unref(is_menu);

  // The icon: the 16x16 window icon as ARGB32 in network byte order.
  GVariant* pixmaps = item_property(bus, service, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
  // Each of the 256 pixels is 4 bytes, so the array holds 1024; the loop below reorders each
  // pixel, for example pixel 0's alpha is argb[0] and rgba[3], and its red is argb[1] and rgba[0].
  gint w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, &bytes);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  gsize n = 0;
  const auto* argb = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
  ASSERT_EQ(n, 1024u);
  const auto rgba = zc::shell::default_window_icon().rgba;
  for (std::size_t i = 0; i < n; i += 4) {
    ASSERT_EQ(argb[i], rgba[i + 3]) << "alpha of pixel " << i / 4;
    ASSERT_EQ(argb[i + 1], rgba[i]) << "red of pixel " << i / 4;
    ASSERT_EQ(argb[i + 2], rgba[i + 1]) << "green of pixel " << i / 4;
    ASSERT_EQ(argb[i + 3], rgba[i + 2]) << "blue of pixel " << i / 4;
  }
  g_variant_unref(bytes);
  g_variant_unref(pixmaps);
}

TEST_F(TraySni, MenuIsOpenThenQuitAndItsEventsReachTheHandler) {
  auto probe = start_probe();
  std::string service = registered_item(*probe);
  ASSERT_FALSE(service.empty());
  GDBusConnection* bus = watcher_->bus();
  std::string path = string_property(bus, service, "Menu");
  // The Menu property is an object path, so it must start with a slash.
  ASSERT_EQ(path.rfind("/", 0), 0u) << path;

  // The menu server exports its layout once it is on the bus: ask until it answers.
  std::vector<MenuEntry> menu;
  // Up to 100 tries, 50 ms apart: about five seconds in all.
  for (int i = 0; i < 100 && menu.size() < 2; ++i) {
    menu = menu_layout(bus, service, path);
    if (menu.size() < 2) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "Open");
  EXPECT_EQ(menu[1].label, "Quit");
  // Entries that leave these properties out count as enabled, visible and untyped through
  // MenuEntry's defaults.
  for (const auto& e : menu) {
    EXPECT_TRUE(e.enabled) << e.label;
    EXPECT_TRUE(e.visible) << e.label;
    EXPECT_FALSE(e.has_shortcut) << e.label;
    EXPECT_TRUE(e.type.empty() || e.type == "standard") << e.label;
  }

  // The ids come from the layout, not from fixed numbers; the probe's Quit handler stops GTK's
  // main loop, so the probe ends with 0.
  ASSERT_TRUE(menu_click(bus, service, path, menu[0].id));
  EXPECT_TRUE(probe->wait_for_line("menu open", 10s));
  ASSERT_TRUE(menu_click(bus, service, path, menu[1].id));
  EXPECT_TRUE(probe->wait_for_line("menu quit", 10s));
  EXPECT_EQ(probe->wait_exit(10s), 0);
}

TEST_F(TraySni, ActivateIsALeftClickAndTheOtherButtonsAreTheirOwn) {
  auto probe = start_probe();
  std::string service = registered_item(*probe);
  ASSERT_FALSE(service.empty());
  GDBusConnection* bus = watcher_->bus();
  struct Case {
    const char* method;
    const char* line;
  } cases[] = {
      {"Activate", "icon click left up"},
      {"SecondaryActivate", "icon click middle up"},
      {"ContextMenu", "icon click right up"},
  };
  // next_line takes exactly the next output line, so any extra line the item sends, such as an
  // enter or a second click, would fail the following case.
  for (const auto& c : cases) {
    GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", c.method,
                           g_variant_new("(ii)", 10, 10));
    ASSERT_NE(reply, nullptr) << c.method;
    g_variant_unref(reply);
    EXPECT_EQ(probe->next_line(10s), std::optional<std::string>(c.line)) << c.method;
  }
  // Scrolling is nothing: the next line is the one of the next Activate.
  GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                         g_variant_new("(is)", 1, "vertical"));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  reply = call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  // Had Scroll printed anything, this read would get that line instead of the Activate's.
  EXPECT_EQ(probe->next_line(10s), std::optional<std::string>("icon click left up"));
}

TEST_F(TraySni, RegistersAgainWhenTheWatcherComesBack) {
  auto probe = start_probe();
  std::string first = registered_item(*probe);
  ASSERT_FALSE(first.empty());
  // The desktop's tray host ends and starts again (a panel restart).
  ASSERT_TRUE(watcher_->release_name());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(watcher_->request_name());
  auto again = watcher_->wait_registration(1, 20s);
  ASSERT_TRUE(again.has_value()) << "the item did not register with the new watcher";
  // The properties are read through the service of the new registration.
  EXPECT_EQ(string_property(watcher_->bus(), again->service, "Title"), "Zobrin Connector");
  GVariant* reply = call(watcher_->bus(), again->service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_TRUE(probe->wait_for_line("icon click left up", 10s));
}

}  // namespace
}  // namespace zc::test
