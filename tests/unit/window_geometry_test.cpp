// The overlap rule of `league_covers_us` and the look-up's rule for a found window.
#include <gtest/gtest.h>

#include <limits>

#include "main/window_geometry.h"
#include "platform/window_lookup.h"

using zc::platform::FoundWindow;
using zc::platform::WindowRect;
using zc::window_geometry::rects_overlap;

namespace {

constexpr std::int32_t MAX = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN = std::numeric_limits<std::int32_t>::min();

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
    EXPECT_EQ(rects_overlap(c.app, league), c.overlap) << c.what << " (swapped)";
  }
  // Negative coordinates: a monitor left of the primary one.
  EXPECT_TRUE(rects_overlap({-1920, 0, 1920, 1080}, {-300, 10, 300, 300}));
  EXPECT_FALSE(rects_overlap({-1920, 0, 1920, 1080}, {0, 10, 300, 300}));
}

TEST(RectsOverlap, NoWrapAroundAtTheEndsOfTheRange) {
  // x + width beyond the 32-bit range must not turn into a negative number.
  EXPECT_TRUE(rects_overlap({MAX - 10, 0, 100, 100}, {MAX - 5, 0, 100, 100}));
  EXPECT_FALSE(rects_overlap({MAX - 10, 0, 100, 100}, {0, 0, 100, 100}));
  EXPECT_FALSE(rects_overlap({MIN, MIN, 10, 10}, {MAX - 5, MAX - 5, 100, 100}));
}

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
