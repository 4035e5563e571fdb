#pragma once
// The program's own window as the shell measures it, and a window's client rectangle.
#include <cstdint>
#include <optional>

namespace zc::platform {

// A window's client area in screen coordinates, physical pixels.
struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const WindowRect&) const = default;
};

struct WindowPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
struct WindowSize {
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The calling window of a command: its outer position and size (frame included), each of
// which may fail. The shell implements it for the window "main"; tests use a fake.
class AppWindow {
 public:
  virtual ~AppWindow() = default;
  virtual std::optional<WindowPoint> outer_position() const = 0;
  virtual std::optional<WindowSize> outer_size() const = 0;
};

}  // namespace zc::platform
