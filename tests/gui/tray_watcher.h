#pragma once
// A stand-in StatusNotifierWatcher, as a desktop's tray host runs one, and the calls a tray
// host makes to an item and its menu (com.canonical.dbusmenu).
#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zc::test {

// Introspection data for the one interface that is exported; its three properties are read-only,
// so the vtable has no setter.
inline constexpr const char* WATCHER_XML = R"xml(<node>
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
  // service is the string the item passed, which later calls use as the bus name; sender is the
  // unique name of the connection that made the call.
  struct Registration {
    std::string service;
    std::string sender;
  };

  // run() sets ready_ whether or not the connection and the name succeeded, so this never waits
  // forever on a failed setup; the mutex also makes error_ and loop_, written on the thread,
  // visible here.
  explicit StandInWatcher(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_; });
  }
  ~StandInWatcher() {
    // loop_ is made before ready_ is set, so it is present after construction; the quit is sent to
    // the watcher's own context so it runs on that thread, and join then waits for run() to close
    // the connection.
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

  // Waits until more than index registrations are recorded and returns a copy; for example, index
  // 1 needs a second registration, such as the one made after the name is taken again.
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
  // In the D-Bus protocol, 1 is the reply code for "released" and for "primary owner"; name_call
  // gives 0 when the call itself fails, which matches neither.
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
    // The context is this thread's own and is pushed as thread default before the connection and
    // object are made, so their method and property callbacks are dispatched by this thread's
    // loop.
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection say hello to the bus and get a unique name,
    // which the items then see as the sender.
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
      // The name is only asked for when the export worked; failing to get it is reported through
      // error_.
      if (!error && !request_name()) error_ = "the watcher's name is taken";
    }
    if (error) {
      error_ = error->message;
      g_error_free(error);
    }
    // The loop is created even when setup failed, so the destructor always has a loop to quit.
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
    // Only item registrations are recorded, duplicates included; any other method,
    // RegisterStatusNotifierHost among them, just gets an empty reply.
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
    // A host is always reported so that items treat the tray as present; the remaining property in
    // the XML, RegisteredStatusNotifierItems, gets the recorded services in arrival order.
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
  // mutex_ guards ready_ and registrations_; changed_ wakes both the constructor and
  // wait_registration.
  std::mutex mutex_;
  std::condition_variable changed_;
  bool ready_ = false;
  std::vector<Registration> registrations_;
};

// A call to the item (or its menu) as the tray host makes it; the reply or none.
inline GVariant* call(GDBusConnection* bus, const std::string& service, const std::string& path, const char* interface,
               const char* method, GVariant* args, std::string* error_text = nullptr) {
  // Blocks up to 5 seconds with no check of the reply type; a failure returns null and passes on
  // its message only when error_text is given. The caller owns the reply.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, service.c_str(), path.c_str(), interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    if (error_text) *error_text = error->message;
    g_error_free(error);
  }
  return reply;
}

inline GVariant* item_property(GDBusConnection* bus, const std::string& service, const char* name) {
  // Properties.Get wraps the value in a variant; the unwrapped value is returned, and the caller
  // must unref it.
  GVariant* reply = call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

inline std::string string_property(GDBusConnection* bus, const std::string& service, const char* name) {
  GVariant* v = item_property(bus, service, name);
  if (!v) return "<none>";
  // Strings and object paths come back as text, any other type as its type string in angle
  // brackets, for example "<b>" for a boolean.
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                        ? g_variant_get_string(v, nullptr)
                        : "<" + std::string(g_variant_get_type_string(v)) + ">";
  g_variant_unref(v);
  return out;
}

// The ToolTip property's title, "<type>" when the property is not (icon name, icon
// pixmaps, title, text), "<none>" when the item does not answer.
inline std::string tooltip_title(GDBusConnection* bus, const std::string& service) {
  GVariant* tooltip = item_property(bus, service, "ToolTip");
  if (!tooltip) return "<none>";
  std::string out = "<" + std::string(g_variant_get_type_string(tooltip)) + ">";
  if (out == "<(sa(iiay)ss)>") {
    const gchar* title = nullptr;
    g_variant_get_child(tooltip, 2, "&s", &title);
    out = title;
  }
  g_variant_unref(tooltip);
  return out;
}

// These defaults stand when the item leaves a property out: enabled and visible stay true and type
// stays empty.
struct MenuEntry {
  int id = 0;
  std::string label;
  bool enabled = true;
  bool visible = true;
  bool has_shortcut = false;
  std::string type;
};

// The menu's top level as GetLayout gives it.
inline std::vector<MenuEntry> menu_layout(GDBusConnection* bus, const std::string& service, const std::string& path) {
  std::vector<MenuEntry> out;
  // Parent 0 is the root, depth -1 asks for the whole tree, and an empty property list asks for
  // all properties; only the root's direct children are read.
  GVariant* reply = call(bus, service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return out;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is boxed in a variant holding (ia{sv}av); its own children are skipped by passing
    // null for them.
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

inline bool menu_click(GDBusConnection* bus, const std::string& service, const std::string& path, int id) {
  // Sends the event name "clicked" with int32 0 as data and timestamp 0; returns true when the
  // item replies to the call at all.
  GVariant* reply = call(bus, service, path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
  return reply != nullptr;
}

}  // namespace zc::test
