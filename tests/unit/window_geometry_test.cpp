// The overlap rule of `league_covers_us`, the look-up's rules for a window's WM_CLASS and
// for a found window.
#include <gtest/gtest.h>

#include <limits>

#include "main/window_geometry.h"
#include "platform/window_lookup.h"

using zc::platform::ClassMatch;
using zc::platform::FoundWindow;
using zc::platform::WindowQuery;
using zc::platform::WindowRect;
using zc::window_geometry::rects_overlap;

namespace {

// These limits place rectangles at the very ends of the 32-bit coordinate range.
constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();

// Rectangles are x, y, width, height, and the right and bottom edges are exclusive. An app at x
// 1920 starts exactly where the league's 0 + 1920 ends, so it does not overlap. At 1919 it shares
// one pixel column.
TEST(RectsOverlap, Cases) {
  const WindowRect league{0, 0, 1920, 1080};
  struct Case {
    const char* what;
    WindowRect app;
    bool overlap;
  };
  const Case cases[] = {
      {"inside", {100, 100, 300, 300}, true},
      {"contains", {-10, -10, 4000, 4000}, true},
      {"beside, right", {1920, 0, 300, 300}, false},
      {"beside, left", {-300, 0, 300, 300}, false},
      {"below", {0, 1080, 300, 300}, false},
      {"above", {0, -300, 300, 300}, false},
      {"corner touch", {1920, 1080, 10, 10}, false},
      {"one pixel in", {1919, 1079, 10, 10}, true},
      {"far away", {5000, 5000, 10, 10}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rects_overlap(league, c.app), c.overlap) << c.what;
    // The overlap rule has to be symmetric, so each case is also checked with its arguments
    // swapped.
    EXPECT_EQ(rects_overlap(c.app, league), c.overlap) << c.what << " (swapped)";
  }
  // Negative coordinates: a monitor left of the primary one.
  EXPECT_TRUE(rects_overlap({-1920, 0, 1920, 1080}, {-300, 10, 300, 300}));
  EXPECT_FALSE(rects_overlap({-1920, 0, 1920, 1080}, {0, 10, 300, 300}));
}

// MAX - 10 + 100 does not fit in 32 bits. The edge must be computed without wrapping, or the first
// rectangle would seem to end far to the left.
TEST(RectsOverlap, NoWrapAroundAtTheEndsOfTheRange) {
  // x + width beyond the 32-bit range must not turn into a negative number.
  EXPECT_TRUE(rects_overlap({MAX - 10, 0, 100, 100}, {MAX - 5, 0, 100, 100}));
  EXPECT_FALSE(rects_overlap({MAX - 10, 0, 100, 100}, {0, 0, 100, 100}));
  EXPECT_FALSE(rects_overlap({MIN, MIN, 10, 10}, {MAX - 5, MAX - 5, 100, 100}));
}

// A class matches only by exact, case-sensitive equality. An executable matches without regard to
// letter case, and only when it is the whole instance part. The class must then be "Wine" or the
// same executable. A query with no executable can match only by its class.
TEST(WindowClassRule, TheWindowsClassOrTheExecutableUnderWine) {
  using namespace zc::window_geometry;
  struct Case {
    const char* what;
    WindowQuery query;
    std::string_view instance, cls;
    ClassMatch match;
  };
  const Case cases[] = {
      {"game by its class", GAME_WINDOW, "anything", "RiotWindowClass", ClassMatch::by_class},
      {"client by its class", CLIENT_WINDOW, "", "RCLIENT", ClassMatch::by_class},
      {"the class in another letter case", GAME_WINDOW, "x", "riotwindowclass", ClassMatch::none},
      {"older Wine", GAME_WINDOW, "league of legends.exe", "Wine", ClassMatch::by_wine_executable},
      {"newer Wine", GAME_WINDOW, "league of legends.exe", "league of legends.exe", ClassMatch::by_wine_executable},
      {"executable in another letter case", GAME_WINDOW, "League Of Legends.EXE", "Wine",
       ClassMatch::by_wine_executable},
      {"client under older Wine", CLIENT_WINDOW, "leagueclientux.exe", "Wine", ClassMatch::by_wine_executable},
      {"client under newer Wine", CLIENT_WINDOW, "leagueclientux.exe", "leagueclientux.exe",
       ClassMatch::by_wine_executable},
      {"the client is not the game", GAME_WINDOW, "leagueclientux.exe", "Wine", ClassMatch::none},
      {"the game is not the client", CLIENT_WINDOW, "league of legends.exe", "Wine", ClassMatch::none},
      {"the executable in the class part only", GAME_WINDOW, "wine", "league of legends.exe", ClassMatch::none},
      {"a longer name", CLIENT_WINDOW, "leagueclientuxrender.exe", "Wine", ClassMatch::none},
      {"a shorter name", CLIENT_WINDOW, "leagueclientux", "Wine", ClassMatch::none},
      {"no executable asked for", WindowQuery{"RCLIENT", {}, std::nullopt}, "", "Wine", ClassMatch::none},
  };
  for (const auto& c : cases) EXPECT_EQ(zc::platform::match_class(c.query, {c.instance, c.cls}), c.match) << c.what;
}

// A rectangle is returned only for a window that is mapped, not iconic, and has a width and height
// above zero. A negative position, like x -5 here, is still accepted.
TEST(FoundWindowRule, VisibleNotIconicAndAboveZero) {
  const WindowRect r{-5, 7, 640, 480};
  EXPECT_EQ(zc::platform::client_rect_of({true, false, r}), r);
  EXPECT_EQ(zc::platform::client_rect_of({false, false, r}), std::nullopt) << "not mapped";
  EXPECT_EQ(zc::platform::client_rect_of({true, true, r}), std::nullopt) << "iconic";
  EXPECT_EQ(zc::platform::client_rect_of({true, false, {0, 0, 0, 480}}), std::nullopt) << "zero wide";
  EXPECT_EQ(zc::platform::client_rect_of({true, false, {0, 0, 640, 0}}), std::nullopt) << "zero high";
  EXPECT_EQ(zc::platform::client_rect_of({true, false, {0, 0, -1, 5}}), std::nullopt);
}

}  // namespace
