#pragma once
// The window "main" as the commands and the window operations measure it: outer position
// and size in physical pixels (the frame included, when a window manager draws one).
#include <optional>

#include "platform/app_window.h"
#include "shell/app.h"

namespace zc::shell {

std::optional<platform::WindowPoint> outer_position(GtkWindow* window);
std::optional<platform::WindowSize> outer_size(GtkWindow* window);
std::optional<platform::WindowSize> inner_size(GtkWindow* window);

// Reads the window of `app` on the main thread, while it exists.
class GtkAppWindow : public platform::AppWindow {
 public:
  explicit GtkAppWindow(const App* app) : app_(app) {}
  std::optional<platform::WindowPoint> outer_position() const override;
  std::optional<platform::WindowSize> outer_size() const override;

 private:
  const App* app_;
};

}  // namespace zc::shell
