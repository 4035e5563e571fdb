// A small program around make_tray for the tray tests: the tray of the program (tooltip,
// icon, menu "Open" then "Quit"), printing what reaches its handlers, one line each:
//   "tray sni" / "tray xembed" once made, "icon click left up", "menu open", ...
// "quit" from the menu ends it with 0; a tray that cannot be made ends it with 2.
#include <gtk/gtk.h>

#include <cstdio>

#include "shell/icon.h"
#include "shell/tray.h"

using namespace zc::shell;

namespace {

const char* kind_text(TrayEventKind k) {
  switch (k) {
    case TrayEventKind::Click: return "click";
    case TrayEventKind::DoubleClick: return "double-click";
    case TrayEventKind::Enter: return "enter";
    case TrayEventKind::Move: return "move";
    case TrayEventKind::Leave: return "leave";
  }
  return "?";
}
const char* button_text(TrayButton b) {
  switch (b) {
    case TrayButton::Left: return "left";
    case TrayButton::Right: return "right";
    case TrayButton::Middle: return "middle";
  }
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 3;
  }
  TrayOptions options;
  options.id = "app.zobrin.Connector";
  options.tooltip = "Zobrin Connector";
  options.menu = {{"open", "Open"}, {"quit", "Quit"}};
  options.menu_on_left_click = false;
  options.icon = &default_window_icon();
  options.on_menu = [](const std::string& id) {
    std::printf("menu %s\n", id.c_str());
    std::fflush(stdout);
    if (id == "quit") gtk_main_quit();
  };
  options.on_icon = [](const TrayIconEvent& e) {
    if (e.kind == TrayEventKind::Click || e.kind == TrayEventKind::DoubleClick)
      std::printf("icon %s %s %s\n", kind_text(e.kind), button_text(e.button),
                  e.state == TrayButtonState::Up ? "up" : "down");
    else
      std::printf("icon %s\n", kind_text(e.kind));
    std::fflush(stdout);
  };
  auto tray = make_tray(options);
  if (!tray.ok()) {
    std::fprintf(stderr, "%s\n", tray.error().c_str());
    return 2;
  }
  std::printf("tray %s\n", (*tray)->kind() == TrayKind::StatusNotifierItem ? "sni" : "xembed");
  std::fflush(stdout);
  gtk_main();
  tray.value().reset();
  return 0;
}
