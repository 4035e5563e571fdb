// The tray as a StatusNotifierItem: a stand-in StatusNotifierWatcher on a session bus of
// the test's own sees the item register, reads its properties and its menu over
// com.canonical.dbusmenu, and drives it as a tray host would (Activate, menu events).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/icon.h"
#include "support/x_display.h"
#include "tray_support.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* WATCHER_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)xml";

// A StatusNotifierWatcher, as a desktop's tray host runs one, on its own connection and
// main loop thread. It records every item that registers.
class StandInWatcher {
 public:
  struct Registration {
    std::string service;
    std::string sender;
  };

  explicit StandInWatcher(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~StandInWatcher() {
    if (loop_) {
      g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      }, loop_);
    }
    thread_.join();
  }

  GDBusConnection* bus() const { return bus_; }
  const std::string& error() const { return error_; }

  std::optional<Registration> wait_registration(std::size_t index, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return registrations_.size() > index; })) return std::nullopt;
    return registrations_[index];
  }

  std::size_t registration_count() {
    std::lock_guard lock(mutex_);
    return registrations_.size();
  }

  // Gives the watcher's name up (the desktop's tray host ends) or takes it again.
  bool release_name() { return name_call("ReleaseName") == 1; }
  bool request_name() { return name_call("RequestName") == 1; }

 private:
  guint name_call(const char* method) {
    GVariant* args = std::string(method) == "RequestName" ? g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u)
                                                          : g_variant_new("(s)", "org.kde.StatusNotifierWatcher");
    GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return 0;
    guint code = 0;
    g_variant_get(reply, "(u)", &code);
    g_variant_unref(reply);
    return code;
  }

  void run(const std::string& address) {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
      static const GDBusInterfaceVTable vtable = {&StandInWatcher::method_call, &StandInWatcher::get_property,
                                                  nullptr, {}};
      g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr,
                                        &error);
      g_dbus_node_info_unref(info);
      if (!error && !request_name()) error_ = "the watcher's name is taken";
    }
    if (error) {
      error_ = error->message;
      g_error_free(error);
    }
    loop_ = g_main_loop_new(context_, FALSE);
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    changed_.notify_all();
    g_main_loop_run(loop_);
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  static void method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                          GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<StandInWatcher*>(self_ptr);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      {
        std::lock_guard lock(self->mutex_);
        self->registrations_.push_back({service, sender});
      }
      self->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError**, gpointer self_ptr) {
    auto* self = static_cast<StandInWatcher*>(self_ptr);
    std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& r : self->registrations_) g_variant_builder_add(&items, "s", r.service.c_str());
    return g_variant_builder_end(&items);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::string error_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<Registration> registrations_;
};

// A call to the item (or its menu) as the tray host makes it; the reply or none.
GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* args, std::string* error_text = nullptr) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    if (error_text) *error_text = error->message;
    g_error_free(error);
  }
  return reply;
}

GVariant* item_property(GDBusConnection* bus, const std::string& service, const char* name) {
  GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

std::string string_property(GDBusConnection* bus, const std::string& service, const char* name) {
  GVariant* v = item_property(bus, service, name);
  if (!v) return "<none>";
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "<" + std::string(g_variant_get_type_string(v)) + ">";
  g_variant_unref(v);
  return out;
}

struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool has_shortcut = false;
  std::string type;
};

// The menu's top level as GetLayout gives it.
std::vector<MenuEntry> menu_layout(GDBusConnection* bus, const std::string& service, const std::string& path) {
  std::vector<MenuEntry> out;
  GVariant* reply = call(bus, service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    MenuEntry e;
    GVariant* props = nullptr;
    g_variant_get(child, "(i@a{sv}av)", &e.id, &props, nullptr);
    const gchar* label = nullptr;
    if (g_variant_lookup(props, "label", "&s", &label)) e.label = label;
    gboolean flag = TRUE;
    if (g_variant_lookup(props, "enabled", "b", &flag)) e.enabled = flag;
    if (g_variant_lookup(props, "visible", "b", &flag)) e.visible = flag;
    const gchar* type = nullptr;
    if (g_variant_lookup(props, "type", "&s", &type)) e.type = type;
    e.has_shortcut = g_variant_lookup_value(props, "shortcut", nullptr) != nullptr;
    out.push_back(e);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return out;
}

bool menu_click(GDBusConnection* bus, const std::string& service, const std::string& path, int id) {
  GVariant* reply = call(bus, service, path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

class TraySni : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.running()) << x_.error();
    ASSERT_FALSE(bus_.address().empty()) << bus_.error();
    watcher_ = std::make_unique<StandInWatcher>(bus_.address());
    ASSERT_TRUE(watcher_->error().empty()) << watcher_->error();
  }

  std::unique_ptr<Spawned> start_probe() {
    auto probe = std::make_unique<Spawned>((binary_dir() / "zobrin-test-tray-probe").string(), std::vector<std::string>{},
                                           std::map<std::string, std::string>{
                                               {"DISPLAY", x_.display()},
                                               {"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                               {"GTK_A11Y", "none"},
                                               {"NO_AT_BRIDGE", "1"}});
    EXPECT_TRUE(probe->started());
    return probe;
  }

  // The probe's item once the watcher has seen it register.
  std::string registered_item(Spawned& probe, std::size_t index = 0) {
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
  EXPECT_EQ(service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << service;
  GDBusConnection* bus = watcher_->bus();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(watcher_->registration_count(), 1u) << "one item registers once";

  EXPECT_EQ(string_property(bus, service, "Id"), "app.zobrin.Connector");
  EXPECT_EQ(string_property(bus, service, "Title"), "Zobrin Connector");
  EXPECT_EQ(string_property(bus, service, "Status"), "Active");
  EXPECT_EQ(string_property(bus, service, "Category"), "ApplicationStatus");

  GVariant* tooltip = item_property(bus, service, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  ASSERT_STREQ(g_variant_get_type_string(tooltip), "(sa(iiay)ss)");
  const gchar* title = nullptr;
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Zobrin Connector");
  g_variant_unref(tooltip);

  GVariant* is_menu = item_property(bus, service, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu)) << "the menu must open on a right click only";
  g_variant_unref(is_menu);

  // The icon: the 16x16 window icon as ARGB32 in network byte order.
  GVariant* pixmaps = item_property(bus, service, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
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
  ASSERT_EQ(path.rfind("/", 0), 0u) << path;

  // The menu server exports its layout once it is on the bus: ask until it answers.
  std::vector<MenuEntry> menu;
  for (int i = 0; i < 100 && menu.size() < 2; ++i) {
    menu = menu_layout(bus, service, path);
    if (menu.size() < 2) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0].label, "Open");
  EXPECT_EQ(menu[1].label, "Quit");
  for (const auto& e : menu) {
    EXPECT_TRUE(e.enabled) << e.label;
    EXPECT_TRUE(e.visible) << e.label;
    EXPECT_FALSE(e.has_shortcut) << e.label;
    EXPECT_TRUE(e.type.empty() || e.type == "standard") << e.label;
  }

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
  EXPECT_EQ(string_property(watcher_->bus(), again->service, "Title"), "Zobrin Connector");
  GVariant* reply = call(watcher_->bus(), again->service, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "Activate", g_variant_new("(ii)", 0, 0));
  ASSERT_NE(reply, nullptr);
  g_variant_unref(reply);
  EXPECT_TRUE(probe->wait_for_line("icon click left up", 10s));
}

}  // namespace
}  // namespace zc::test
