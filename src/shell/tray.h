#pragma once
// The tray icon with its menu. Where a StatusNotifierWatcher owns its name on the session
// bus, the icon is a StatusNotifierItem on D-Bus with its menu exported through
// libdbusmenu; otherwise it is an XEmbed icon (GtkStatusIcon) in the X tray. Both deliver
// a left click (the item's Activate, or a left-button release) as Click/Left/Up, and open
// the menu themselves on a right click.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/result.h"
#include "shell/icon.h"

namespace zc::shell {

struct TrayMenuItem {
  std::string id;    // handed to `on_menu` when chosen
  std::string text;  // the label, shown as it stands (no mnemonics, no accelerator)
};

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::Left;          // clicks only
  TrayButtonState state = TrayButtonState::Up;   // clicks only
};

struct TrayOptions {
  std::string id;       // the item's id on D-Bus, e.g. the application identifier
  std::string tooltip;  // also the item's title
  std::vector<TrayMenuItem> menu;  // in this order, all enabled
  bool menu_on_left_click = false; // true: a left click opens the menu as well
  const Icon* icon = nullptr;      // none: no icon is set
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// Which kind of icon a tray is.
enum class TrayKind { StatusNotifierItem, XEmbed };

// The icon while it lives; destroying it removes the icon (and its D-Bus objects).
class Tray {
 public:
  virtual ~Tray() = default;
  virtual TrayKind kind() const = 0;
};

// Makes the tray icon. Main thread only, after GTK is initialised; the handlers run on the
// main thread. An error when neither kind of icon can be made.
Result<std::unique_ptr<Tray>> make_tray(TrayOptions options);

}  // namespace zc::shell
