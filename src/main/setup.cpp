/*
 * Builds the tray, shows the main window unless started quiet, and reacts to tray, close and
 * second-instance events. The tray's "open" item, a left-button release on its icon and a second
 * launch all lead to `show_main_window`. A close request becomes a hide while the close-hides flag
 * is on.
 */
#include "main/setup.h"

#include <gtk/gtk.h>

#include "main/launch_args.h"
#include "shell/tray.h"
#ifndef ZOBRIN_NO_TRAY
// Tray code is compiled only when `ZOBRIN_NO_TRAY` is undefined; otherwise `setup` only shows the
// window.
#define ZOBRIN_HAS_TRAY 1
#endif

namespace zc {

void show_main_window(shell::App& app) {
  auto main = shell::get_main_window(app);
  if (!main.window) return;
  gtk_window_deiconify(main.window);
  gtk_widget_show(GTK_WIDGET(main.window));
  gtk_window_present(main.window);
}

void on_tray_menu_event(shell::App& app, const std::string& id) {
  if (id == "open") show_main_window(app);
  else if (id == "quit") shell::exit_app(app, 0);
}

#ifdef ZOBRIN_HAS_TRAY
void on_tray_icon_event(shell::App& app, const shell::TrayIconEvent& event) {
  // Only the release of a left click counts, so a press and its release open the window once.
  if (event.kind == shell::TrayEventKind::Click && event.button == shell::TrayButton::Left &&
      event.state == shell::TrayButtonState::Up) {
    show_main_window(app);
  }
}
#endif

void on_window_event(shell::App& app, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::Kind::CloseRequested) return;
  if (!app.close_hides.on.load()) return;  // the window closes; the program ends with 0
  event.prevent_close = true;
  if (auto main = shell::get_main_window(app); main.window) gtk_widget_hide(GTK_WIDGET(main.window));
}

void on_second_instance(shell::App& app, std::vector<std::string>, std::string) { show_main_window(app); }

Status setup(shell::App& app) {
#ifdef ZOBRIN_HAS_TRAY
  shell::TrayOptions options;
  options.id = app.config.identity.identifier;
  options.tooltip = "Zobrin Connector";
  options.menu = {{"open", "Open"}, {"quit", "Quit"}};
  options.menu_on_left_click = false;
  // A null icon when the configuration carries no RGBA icon data.
  options.icon = app.config.icon_rgba.empty() ? nullptr : &shell::default_window_icon();
  // The callbacks capture a plain pointer to `app`, so `app` must outlive the tray; this holds
  // because the tray is stored in `app.tray`.
  shell::App* a = &app;
  options.on_menu = [a](const std::string& id) { on_tray_menu_event(*a, id); };
  options.on_icon = [a](const shell::TrayIconEvent& e) { on_tray_icon_event(*a, e); };
  auto tray = shell::make_tray(std::move(options));
  // A tray that cannot be made fails the whole setup with the tray's own error text.
  if (!tray) return Error{"the tray icon could not be made: " + tray.error()};
  app.tray = std::shared_ptr<shell::Tray>(std::move(*tray));
#endif

  if (!launched_quiet()) {
    if (auto main = shell::get_main_window(app); main.window) gtk_widget_show(GTK_WIDGET(main.window));
  }
  return ok_status();
}

}  // namespace zc
