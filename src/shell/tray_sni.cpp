// The tray icon as a StatusNotifierItem: an object on the session bus under a name of its
// own ("org.kde.StatusNotifierItem-PID-N"), registered with the StatusNotifierWatcher; the
// tray host reads its properties, shows its menu (exported through libdbusmenu) on a right
// click and calls Activate on a left click.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "shell/tray_backends.h"

namespace zc::shell {
namespace {

// Every SniTray exports its item object at this one path; trays differ by bus name, not by path.
constexpr const char* ITEM_PATH = "/StatusNotifierItem";
constexpr const char* ITEM_INTERFACE = "org.kde.StatusNotifierItem";

// The item's D-Bus interface as item_node_info parses it; get_property must answer each property
// listed here.
constexpr const char* ITEM_XML = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The icon as the item's pixmap list: ARGB32 in network byte order (A, R, G, B per pixel).
GVariant* pixmaps_of(const Icon* icon) {
  // With no usable icon the builder ends as an empty list, which the overlay, attention and
  // ToolTip pixmaps use on purpose.
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  // Only a non-empty icon with exactly width × height × 4 bytes is sent: a 16 by 16 icon needs
  // 1024 bytes, and any other count leaves the list empty.
  if (icon && icon->width > 0 && icon->height > 0 &&
      icon->rgba.size() == static_cast<std::size_t>(icon->width) * icon->height * 4) {
    std::vector<guint8> argb(icon->rgba.size());
    // Moves alpha from last to first: the RGBA pixel 10, 20, 30, 255 becomes 255, 10, 20, 30.
    for (std::size_t i = 0; i < icon->rgba.size(); i += 4) {
      argb[i] = icon->rgba[i + 3];
      argb[i + 1] = icon->rgba[i];
      argb[i + 2] = icon->rgba[i + 1];
      argb[i + 3] = icon->rgba[i + 2];
    }
    // GLib copies the bytes into the new value, so the local vector may go when this returns;
    // "@ay" then takes that value as it stands.
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", icon->width, icon->height, bytes);
  }
  return g_variant_builder_end(&list);
}

// A dbusmenu label shows "_" as a mnemonic mark; doubled, it stands for itself.
std::string dbusmenu_label(const std::string& text) {
  std::string out;
  // Example: "Save_As" becomes "Save__As"; every other character passes through unchanged.
  for (char c : text) {
    out += c;
    if (c == '_') out += '_';
  }
  return out;
}

GDBusNodeInfo* item_node_info() {
  // Parsed once, on first use, and kept for the program's life; the XML holds one interface, which
  // start reads as interfaces[0].
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(ITEM_XML, nullptr);
  return info;
}

class SniTray final : public SniBackend {
 public:
  // Takes its own reference on the bus, dropped in the destructor; options is kept by reference,
  // so it must outlive the tray.
  SniTray(GDBusConnection* bus, const TrayOptions& options) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), options_(options) {
    // Counts trays made in this process: the second gets the name suffix "-2" and the menu path
    // "/MenuBar/2".
    static unsigned counter = 0;
    ++counter;
    name_ = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(counter);
    menu_path_ = "/MenuBar/" + std::to_string(counter);
  }

  ~SniTray() override {
    // The name goes first, then the item object, so the host can no longer reach this tray; menu
    // handlers are disconnected while the server still holds the items, since menu_items_ keeps no
    // reference of its own.
    if (owner_ != 0) g_bus_unown_name(owner_);
    if (object_ != 0) g_dbus_connection_unregister_object(bus_, object_);
    for (auto& [item, handler] : menu_items_) g_signal_handler_disconnect(item, handler);
    if (menu_server_) g_object_unref(menu_server_);
    // A pending RegisterStatusNotifierItem call then ends with G_IO_ERROR_CANCELLED, which
    // registered passes over quietly; that callback never touches the tray.
    if (cancel_) {
      g_cancellable_cancel(cancel_);
      g_object_unref(cancel_);
    }
    g_object_unref(bus_);
  }

  Status start() {
    // One vtable serves all trays, with the instance passed as user data; no set_property, as
    // every property is read-only.
    static const GDBusInterfaceVTable vtable = {&SniTray::method_call, &SniTray::get_property, nullptr, {}};
    GError* error = nullptr;
    // The object is exported before the name is owned, so the item already answers once the
    // watcher looks at the name.
    object_ = g_dbus_connection_register_object(bus_, ITEM_PATH, item_node_info()->interfaces[0], &vtable, this,
                                                nullptr, &error);
    // On failure nothing else has started, so the destructor only drops the bus reference.
    if (object_ == 0) {
      std::string text = std::string("status notifier item not exported: ") + error->message;
      g_error_free(error);
      return Error{text};
    }
    make_menu();
    // Must exist before owning the name: name_acquired can register at once and passes cancel_ to
    // that call.
    cancel_ = g_cancellable_new();
    // With DO_NOT_QUEUE a taken name is not waited for; there is no name-lost handler, so
    // name_owned_ then stays false and no registration is made.
    owner_ = g_bus_own_name_on_connection(bus_, name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
                                          &SniTray::name_acquired, nullptr, this, nullptr);
    return ok_status();
  }

  void register_with_watcher() override {
    if (!name_owned_) return;  // registered once the name is ours
    // The reply goes to registered with no user data, so it may arrive after the tray is gone.
    g_dbus_connection_call(bus_, SNI_WATCHER_NAME, "/StatusNotifierWatcher", SNI_WATCHER_NAME,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", name_.c_str()), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, cancel_, &SniTray::registered, nullptr);
  }

 private:
  void make_menu() {
    // The menu lives at menu_path_, which the Menu property reports to the host.
    menu_server_ = dbusmenu_server_new(menu_path_.c_str());
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    for (const auto& entry : options_.menu) {
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(entry.text).c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      // The entry's id rides on the item and is freed with it; menu_item_activated reads it back.
      g_object_set_data_full(G_OBJECT(item), "zobrin-id", g_strdup(entry.id.c_str()), g_free);
      gulong handler = g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                        G_CALLBACK(&SniTray::menu_item_activated), this);
      // Kept so the destructor can disconnect each handler, since every handler points at this
      // tray.
      menu_items_.emplace_back(item, handler);
      dbusmenu_menuitem_child_append(root, item);
      g_object_unref(item);  // the root holds it
    }
    dbusmenu_server_set_root(menu_server_, root);
    g_object_unref(root);  // the server holds it
  }

  static void menu_item_activated(DbusmenuMenuitem* item, guint, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zobrin-id"));
    // With no id or no on_menu handler the choice is dropped.
    if (id && self->options_.on_menu) self->options_.on_menu(id);
  }

  static void name_acquired(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    // The flag comes first, since register_with_watcher returns early without it.
    self->name_owned_ = true;
    self->register_with_watcher();
  }

  // A failed registration leaves the item unshown until the watcher comes back.
  static void registered(GObject* bus, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply) g_variant_unref(reply);
    if (error) {
      // Cancellation means the tray was destroyed mid-call, so it gets no warning.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))
        g_warning("tray: the StatusNotifierWatcher refused the item: %s", error->message);
      g_error_free(error);
    }
  }

  void deliver(TrayButton button) {
    // With menu_on_left_click the item reports ItemIsMenu true, and Activate is not passed on.
    // Every other button arrives as one Click with state Up and no Down.
    if (button == TrayButton::Left && options_.menu_on_left_click) return;  // the host shows the menu
    if (options_.on_icon) options_.on_icon(TrayIconEvent{TrayEventKind::Click, button, TrayButtonState::Up});
  }

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                          GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    // Copied into a string so the comparisons below can use ==.
    std::string name = method;
    // Answer first: a handler may show a window or end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // ContextMenu still reaches on_icon as a right click; Scroll and any other method are answered
    // and otherwise ignored.
    if (name == "Activate") self->deliver(TrayButton::Left);
    else if (name == "SecondaryActivate") self->deliver(TrayButton::Middle);
    else if (name == "ContextMenu") self->deliver(TrayButton::Right);  // the host shows the menu
    // Scroll: nothing.
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError** error, gpointer self_ptr) {
    auto* self = static_cast<SniTray*>(self_ptr);
    const TrayOptions& options = self->options_;
    std::string p = property;
    // Category, Status and WindowId are fixed values.
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(options.id.c_str());
    if (p == "Title") return g_variant_new_string(options.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // Every icon name is empty, so the host draws from the pixmaps instead.
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps_of(options.icon);
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps_of(nullptr);
    // ToolTip is the tuple of icon name, pixmaps, title and description: no icon, the tooltip as
    // title, no description.
    if (p == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", pixmaps_of(nullptr), options.tooltip.c_str(), "");
    // Mirrors menu_on_left_click, telling the host to open the menu on a left click.
    if (p == "ItemIsMenu") return g_variant_new_boolean(options.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(self->menu_path_.c_str());
    // Any other name is answered with an error to the caller.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
    return nullptr;
  }

  GDBusConnection* bus_;
  // Borrowed from make_sni_tray's caller.
  const TrayOptions& options_;
  std::string name_;
  std::string menu_path_;
  // 0 means not exported or not owned; the destructor skips zero ids.
  guint object_ = 0;
  guint owner_ = 0;
  // Set by name_acquired; register_with_watcher does nothing until then.
  bool name_owned_ = false;
  GCancellable* cancel_ = nullptr;
  DbusmenuServer* menu_server_ = nullptr;
  // Raw pointers, valid while menu_server_ holds the root that holds them.
  std::vector<std::pair<DbusmenuMenuitem*, gulong>> menu_items_;
};

}  // namespace

Result<std::unique_ptr<SniBackend>> make_sni_tray(GDBusConnection* bus, const TrayOptions& options) {
  // If start fails, its text is passed up and the half-made tray is destroyed, which undoes
  // whatever start had done.
  auto tray = std::make_unique<SniTray>(bus, options);
  if (auto started = tray->start(); !started.ok()) return Error{started.error()};
  return std::unique_ptr<SniBackend>(std::move(tray));
}

}  // namespace zc::shell
