#pragma once
// Finding another program's top-level window and measuring its client area (X11 on Linux:
// top-level windows by WM_CLASS and by their title).
#include <optional>
#include <string_view>

#include "platform/app_window.h"

typedef struct _XDisplay Display;

namespace zc::platform {

// Which window a look-up wants. A Windows program names its windows by their window class;
// a Windows program under Wine cannot: Wine's X11 driver puts the lower-cased name of the
// program's executable into the instance part of WM_CLASS (res_name) and "Wine" or that
// same name into the class part (res_class), and the Windows class appears nowhere.
// So a window matches when the class part of its WM_CLASS is `class_name` exactly, or when
// `wine_executable` is given and the instance part equals it regardless of ASCII letter
// case; and, when a title is given, its title is exactly `title`.
struct WindowQuery {
  std::string_view class_name;
  std::string_view wine_executable;  // empty: the class part alone decides
  std::optional<std::string_view> title;
};

// The two parts of a window's WM_CLASS.
struct WindowClassHint {
  std::string_view instance;  // res_name
  std::string_view cls;       // res_class
};

// How a window's WM_CLASS matches a query (its title aside): by its class part, by the
// instance part Wine gives it, or not at all.
enum class ClassMatch { none, by_class, by_wine_executable };
ClassMatch match_class(const WindowQuery& query, const WindowClassHint& hint);

// The first top-level window, topmost first, that matches the query; answers its client
// area in root (screen) coordinates, or none when there is no such window, it is not
// mapped, it is iconic, or its size is not above zero. A window matched by its Wine
// executable that is not shown is passed over: every window of that program carries the
// same WM_CLASS, its hidden ones included, and the look-up goes on to the next. Asks the
// connection shared by `share_display_for_lookups` when it runs on that connection's
// thread; otherwise opens a connection to the display named by $DISPLAY for the call and
// closes it again, and no display gives none. Blocking; look-ups from several threads take
// turns.
std::optional<WindowRect> find_window_rect(const WindowQuery& query);
// The same by the class part of WM_CLASS alone.
std::optional<WindowRect> find_window_rect(std::string_view class_name, std::optional<std::string_view> title);

// What the look-up learnt about the matching window, and the rule that turns it into an
// answer: mapped (viewable), not iconic, width and height above zero.
struct FoundWindow {
  bool viewable = false;
  bool iconic = false;
  WindowRect client;  // origin in root coordinates, the window's own size
};
std::optional<WindowRect> client_rect_of(const FoundWindow& w);

// From now on, look-ups made on the calling thread ask `display` instead of opening a
// connection of their own: a connection that stays open for the rest of the run and that
// only this thread uses (the window system's own, on the main thread). Null: they open
// their own again. Look-ups on other threads always open their own.
void share_display_for_lookups(Display* display);

}  // namespace zc::platform
