// The tray icon as an XEmbed icon (GtkStatusIcon), for X desktops without a
// StatusNotifierWatcher: it docks in the system tray (_NET_SYSTEM_TRAY_Sn) whenever one
// runs. Button presses and releases reach the icon handler; a right click (or a left one,
// when the menu opens on a left click) pops up the menu.
#include <optional>
#include <string>

#include "shell/tray_backends.h"

// After our headers: Xlib defines Status as a macro.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in GTK 3 but is the one XEmbed tray icon GTK offers.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace zc::shell {
namespace {

std::optional<TrayButton> button_of(guint button) {
  switch (button) {
    case 1: return TrayButton::Left;
    case 2: return TrayButton::Middle;
    case 3: return TrayButton::Right;
    default: return std::nullopt;
  }
}

class XembedTray final : public TrayBackend {
 public:
  explicit XembedTray(const TrayOptions& options) : options_(options) {}

  ~XembedTray() override {
    if (icon_) {
      g_signal_handlers_disconnect_by_data(icon_, this);
      gtk_status_icon_set_visible(icon_, FALSE);
      g_object_unref(icon_);
    }
    if (menu_) gtk_widget_destroy(menu_);  // also drops the reference taken below
  }

  void start() {
    icon_ = gtk_status_icon_new();
    if (options_.icon && options_.icon->rgba.size() == static_cast<std::size_t>(options_.icon->width) * options_.icon->height * 4) {
      GBytes* bytes = g_bytes_new(options_.icon->rgba.data(), options_.icon->rgba.size());
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, options_.icon->width,
                                                    options_.icon->height, options_.icon->width * 4);
      g_bytes_unref(bytes);
      gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
      g_object_unref(pixbuf);
    }
    if (!options_.id.empty()) gtk_status_icon_set_name(icon_, options_.id.c_str());
    gtk_status_icon_set_title(icon_, options_.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(icon_, options_.tooltip.c_str());
    make_menu();
    g_signal_connect(icon_, "button-press-event", G_CALLBACK(&XembedTray::pressed), this);
    g_signal_connect(icon_, "button-release-event", G_CALLBACK(&XembedTray::released), this);
    g_signal_connect(icon_, "popup-menu", G_CALLBACK(&XembedTray::popup_requested), this);
    gtk_status_icon_set_visible(icon_, TRUE);
  }

 private:
  void make_menu() {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& entry : options_.menu) {
      GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());  // no mnemonic
      g_object_set_data_full(G_OBJECT(item), "zobrin-id", g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, "activate", G_CALLBACK(&XembedTray::menu_item_activated), this);
      gtk_widget_set_sensitive(item, TRUE);
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
  }

  static void menu_item_activated(GtkMenuItem* item, gpointer self_ptr) {
    auto* self = static_cast<XembedTray*>(self_ptr);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zobrin-id"));
    if (id && self->options_.on_menu) self->options_.on_menu(id);
  }

  void popup(const GdkEvent* event) {
    if (!options_.menu.empty()) gtk_menu_popup_at_pointer(GTK_MENU(menu_), event);
  }

  bool opens_menu(TrayButton button) const {
    return button == TrayButton::Right || (button == TrayButton::Left && options_.menu_on_left_click);
  }

  // Handles every press itself, so GtkStatusIcon's own activate and popup-menu stay quiet.
  static gboolean pressed(GtkStatusIcon*, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<XembedTray*>(self_ptr);
    auto button = button_of(event->button);
    if (!button) return TRUE;
    if (event->type == GDK_2BUTTON_PRESS) {
      self->notify({TrayEventKind::DoubleClick, *button, TrayButtonState::Down});
      return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;  // triple clicks
    if (self->opens_menu(*button)) self->popup(reinterpret_cast<GdkEvent*>(event));
    self->notify({TrayEventKind::Click, *button, TrayButtonState::Down});
    return TRUE;
  }

  static gboolean released(GtkStatusIcon*, GdkEventButton* event, gpointer self_ptr) {
    auto* self = static_cast<XembedTray*>(self_ptr);
    if (auto button = button_of(event->button))
      self->notify({TrayEventKind::Click, *button, TrayButtonState::Up});
    return TRUE;
  }

  // The menu asked for from the keyboard.
  static void popup_requested(GtkStatusIcon*, guint, guint, gpointer self_ptr) {
    static_cast<XembedTray*>(self_ptr)->popup(nullptr);
  }

  void notify(const TrayIconEvent& event) {
    if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left && options_.menu_on_left_click) return;
    if (options_.on_icon) options_.on_icon(event);
  }

  const TrayOptions& options_;
  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<TrayBackend>> make_xembed_tray(const TrayOptions& options) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return Error{"there is no display for an XEmbed tray icon"};
  if (!GDK_IS_X11_DISPLAY(display)) return Error{"the display is not an X11 display, which an XEmbed tray icon needs"};
  auto tray = std::make_unique<XembedTray>(options);
  tray->start();
  return std::unique_ptr<TrayBackend>(std::move(tray));
}

}  // namespace zc::shell

G_GNUC_END_IGNORE_DEPRECATIONS
