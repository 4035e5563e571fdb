/*
 * Measures a GTK window's outer position, outer size and inner size, multiplying GTK's logical
 * values by the widget's integer scale factor to give physical pixels. A realized window is
 * measured by its frame extents; an unrealized one falls back to the position and size GTK keeps
 * for it. GtkAppWindow reads app->main.window on every call, so after on_destroy clears it the
 * answers are nullopt.
 */
#include "shell/gtk_app_window.h"

#include <gtk/gtk.h>

namespace zc::shell {
namespace {

std::optional<GdkRectangle> frame(GtkWindow* window) {
  if (!window) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  GdkRectangle r{};
  // Frame extents need a realized GdkWindow; before that, the frame is unknown.
  if (gdk && gtk_widget_get_realized(GTK_WIDGET(window))) {
    gdk_window_get_frame_extents(gdk, &r);
  } else {
    gtk_window_get_position(window, &r.x, &r.y);
    gtk_window_get_size(window, &r.width, &r.height);
  }
  return r;
}

int scale(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

}  // namespace

std::optional<platform::WindowPoint> outer_position(GtkWindow* window) {
  auto r = frame(window);
  if (!r) return std::nullopt;
  return platform::WindowPoint{r->x * scale(window), r->y * scale(window)};
}

std::optional<platform::WindowSize> outer_size(GtkWindow* window) {
  auto r = frame(window);
  // A zero or negative extent is reported as no size rather than a 0x0 window.
  if (!r || r->width <= 0 || r->height <= 0) return std::nullopt;
  return platform::WindowSize{r->width * scale(window), r->height * scale(window)};
}

std::optional<platform::WindowSize> inner_size(GtkWindow* window) {
  if (!window) return std::nullopt;
  int w = gtk_widget_get_allocated_width(GTK_WIDGET(window));
  int h = gtk_widget_get_allocated_height(GTK_WIDGET(window));
  // An allocation of 1 or less means the widget has not been laid out yet, so the window's own
  // size is used instead.
  if (w <= 1 || h <= 1) gtk_window_get_size(window, &w, &h);
  return platform::WindowSize{w * scale(window), h * scale(window)};
}

std::optional<platform::WindowPoint> GtkAppWindow::outer_position() const {
  return shell::outer_position(app_->main.window);
}
std::optional<platform::WindowSize> GtkAppWindow::outer_size() const { return shell::outer_size(app_->main.window); }

}  // namespace zc::shell
