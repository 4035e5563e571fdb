// `game_viewport` and `league_covers_us`.
#include "main/window_geometry.h"

#include <cstdint>

#include "main/shell_commands.h"
#include "platform/window_lookup.h"

namespace zc::window_geometry {

// Comparisons are strict, so rectangles that only share an edge do not overlap. For example, `l`
// at x 0 with width 100 and `a` at x 100 gives 100 < 100, which is false.
bool rects_overlap(const platform::WindowRect& l, const platform::WindowRect& a) {
  // 64-bit sums: a rectangle near the end of the 32-bit range must not wrap around.
  using I = std::int64_t;
  return I{l.x} < I{a.x} + a.width && I{a.x} < I{l.x} + l.width && I{l.y} < I{a.y} + a.height &&
         I{a.y} < I{l.y} + l.height;
}

}  // namespace zc::window_geometry

namespace zc::shell_commands {

using window_geometry::CLIENT_WINDOW;
using window_geometry::GAME_WINDOW;
using window_geometry::rects_overlap;

// A missing game window answers null rather than an error.
Result<nlohmann::ordered_json> game_viewport() {
  auto r = platform::find_window_rect(GAME_WINDOW);
  if (!r) return nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["x"] = r->x;
  j["y"] = r->y;
  j["width"] = r->width;
  j["height"] = r->height;
  return j;
}

Result<Json> league_covers_us(const platform::AppWindow& window) {
  auto league = platform::find_window_rect(GAME_WINDOW);
  // The game window wins, and the client window counts only when no game window is found.
  if (!league) league = platform::find_window_rect(CLIENT_WINDOW);
  if (!league) return Json(false);
  auto pos = window.outer_position();
  auto size = window.outer_size();
  // If our own window's position or size is unknown, it counts as not covered.
  if (!pos || !size) return Json(false);
  return Json(rects_overlap(*league, platform::WindowRect{pos->x, pos->y, size->width, size->height}));
}

}  // namespace zc::shell_commands
