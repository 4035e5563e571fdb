// Chooses the kind of tray icon: a StatusNotifierItem while a StatusNotifierWatcher owns its
// name on the session bus, the XEmbed icon otherwise; follows the watcher as it comes and
// goes, so a desktop that starts its tray host late still gets the item.
#include <gio/gio.h>

#include <utility>

#include "shell/tray.h"
#include "shell/tray_backends.h"

namespace zc::shell {
namespace {

// Whether `name` has an owner on `bus` right now.
bool name_has_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_error_free(error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

class TrayIcon final : public Tray {
 public:
  explicit TrayIcon(TrayOptions options) : options_(std::move(options)) {}
  ~TrayIcon() override {
    if (watch_ != 0) g_bus_unwatch_name(watch_);
    backend_.reset();
    if (bus_) g_object_unref(bus_);
  }

  TrayKind kind() const override { return kind_; }

  Status start() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    std::string bus_error;
    if (!bus_) {
      bus_error = error->message;
      g_error_free(error);
    }
    if (bus_ && name_has_owner(bus_, SNI_WATCHER_NAME)) {
      auto sni = make_sni_tray(bus_, options_);
      if (sni.ok()) {
        use_sni(std::move(sni).value());
      } else {
        bus_error = sni.error();
      }
    }
    if (!backend_) {
      auto xembed = make_xembed_tray(options_);
      if (!xembed.ok()) {
        // Why neither kind could be made: the item's reason first, then the XEmbed icon's.
        std::string why = bus_error.empty() ? "no StatusNotifierWatcher on the session bus" : bus_error;
        return Error{why + ", and " + xembed.error()};
      }
      backend_ = std::move(xembed).value();
      kind_ = TrayKind::XEmbed;
    }
    if (bus_)
      watch_ = g_bus_watch_name_on_connection(bus_, SNI_WATCHER_NAME, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &TrayIcon::watcher_appeared, &TrayIcon::watcher_vanished, this,
                                              nullptr);
    return ok_status();
  }

 private:
  void use_sni(std::unique_ptr<SniBackend> sni) {
    sni_ = sni.get();
    backend_ = std::move(sni);
    kind_ = TrayKind::StatusNotifierItem;
  }

  // A watcher (re)started: register the item with it, leaving the XEmbed icon for it.
  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<TrayIcon*>(self_ptr);
    if (self->kind_ == TrayKind::StatusNotifierItem) {
      // The first report is the watcher the item was made for: it registers by itself.
      if (std::exchange(self->first_report_, false)) return;
      self->sni_->register_with_watcher();
      return;
    }
    self->first_report_ = false;
    auto sni = make_sni_tray(self->bus_, self->options_);
    if (!sni.ok()) return;  // keep the XEmbed icon
    self->backend_.reset();
    self->use_sni(std::move(sni).value());
  }

  // The watcher went away: nobody shows the item, so fall back to the XEmbed icon.
  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer self_ptr) {
    auto* self = static_cast<TrayIcon*>(self_ptr);
    self->first_report_ = false;
    if (self->kind_ != TrayKind::StatusNotifierItem) return;
    auto xembed = make_xembed_tray(self->options_);
    if (!xembed.ok()) return;  // keep the item: a watcher may come back
    self->sni_ = nullptr;
    self->backend_ = std::move(xembed).value();
    self->kind_ = TrayKind::XEmbed;
  }

  TrayOptions options_;
  GDBusConnection* bus_ = nullptr;
  guint watch_ = 0;
  std::unique_ptr<TrayBackend> backend_;
  SniBackend* sni_ = nullptr;  // backend_ while it is the item
  TrayKind kind_ = TrayKind::XEmbed;
  bool first_report_ = true;  // the watch's first report is still to come
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(TrayOptions options) {
  auto tray = std::make_unique<TrayIcon>(std::move(options));
  if (auto started = tray->start(); !started.ok()) return Error{started.error()};
  return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace zc::shell
