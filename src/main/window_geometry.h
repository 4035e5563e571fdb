#pragma once
// Where the League windows are: the game's window ("RiotWindowClass") and the League client
// ("RCLIENT" titled "League of Legends").
#include <string_view>

#include "platform/app_window.h"

namespace zc::window_geometry {

inline constexpr std::string_view GAME_WINDOW_CLASS = "RiotWindowClass";
inline constexpr std::string_view CLIENT_WINDOW_CLASS = "RCLIENT";
inline constexpr std::string_view CLIENT_WINDOW_TITLE = "League of Legends";

// Whether the two rectangles share an area; touching along an edge or at a corner does not
// count. Computed without overflow for any 32-bit values.
bool rects_overlap(const platform::WindowRect& a, const platform::WindowRect& b);

}  // namespace zc::window_geometry
