#pragma once
// Where the League windows are: the game's window (class "RiotWindowClass") and the League
// client (class "RCLIENT", titled "League of Legends"). Under Wine, which is how League runs
// on Linux, the classes never reach X11: there the windows are known by their programs'
// executables, "League of Legends.exe" and "LeagueClientUx.exe", which Wine's X11 driver
// puts, lower-cased, into the instance part of WM_CLASS; the client's title is kept.
#include <string_view>

#include "platform/app_window.h"
#include "platform/window_lookup.h"

namespace zc::window_geometry {

inline constexpr std::string_view GAME_WINDOW_CLASS = "RiotWindowClass";
inline constexpr std::string_view CLIENT_WINDOW_CLASS = "RCLIENT";
inline constexpr std::string_view CLIENT_WINDOW_TITLE = "League of Legends";
inline constexpr std::string_view GAME_EXECUTABLE = "league of legends.exe";
inline constexpr std::string_view CLIENT_EXECUTABLE = "leagueclientux.exe";

inline constexpr platform::WindowQuery GAME_WINDOW{GAME_WINDOW_CLASS, GAME_EXECUTABLE, std::nullopt};
inline constexpr platform::WindowQuery CLIENT_WINDOW{CLIENT_WINDOW_CLASS, CLIENT_EXECUTABLE, CLIENT_WINDOW_TITLE};

// Whether the two rectangles share an area; touching along an edge or at a corner does not
// count. Computed without overflow for any 32-bit values.
bool rects_overlap(const platform::WindowRect& a, const platform::WindowRect& b);

}  // namespace zc::window_geometry
