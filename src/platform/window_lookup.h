#pragma once
// Finding another program's top-level window and measuring its client area (X11 on Linux:
// top-level windows by the class part of WM_CLASS and by their title).
#include <optional>
#include <string_view>

#include "platform/app_window.h"

namespace zc::platform {

// The first top-level window, topmost first, whose class is `class_name` and, when a title
// is given, whose title is `title`; answers its client area in root (screen) coordinates,
// or none when there is no such window, it is not mapped, it is iconic, or its size is not
// above zero. Opens a connection to the display named by $DISPLAY for each call and closes
// it again; no display gives none. Blocking; look-ups from several threads take turns.
std::optional<WindowRect> find_window_rect(std::string_view class_name, std::optional<std::string_view> title);

// What the look-up learnt about the matching window, and the rule that turns it into an
// answer: mapped (viewable), not iconic, width and height above zero.
struct FoundWindow {
  bool viewable = false;
  bool iconic = false;
  WindowRect client;  // origin in root coordinates, the window's own size
};
std::optional<WindowRect> client_rect_of(const FoundWindow& w);

}  // namespace zc::platform
