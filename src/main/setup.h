#pragma once
// Start-up of the window shell and the native side of what the user does with the window
// and the tray. Everything here runs on the main thread.
#include <string>
#include <vector>

#include "runtime/result.h"
#include "shell/app.h"

namespace zc {

// Builds the tray and shows the window unless the program was started with "--quiet".
Status setup(shell::App& app);

// Brings the window "main" forward: unminimize, show, focus; each failure ignored.
void show_main_window(shell::App& app);

void on_tray_menu_event(shell::App& app, const std::string& id);
void on_window_event(shell::App& app, shell::WindowEvent& event);
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace zc
