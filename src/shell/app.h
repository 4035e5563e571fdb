#pragma once
// The application shell on GTK 3 + WebKitGTK: one GtkApplication, unique on the session bus
// under the application identifier, holding the window "main" with its web view, the page
// bridge and the tray, built from the built-in configuration.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "command/call.h"
#include "runtime/result.h"
#include "shell/built_in_config.h"
#include "shell/operations.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace zc::shell {

class Bridge;
struct App;

// The window events that the window-event hook sees.
struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  bool prevent_close = false;  // set by the hook: the close request does not close
};

struct AppHooks {
  std::function<Status(App&)> setup;                                // once, window made (hidden)
  std::function<void(App&, WindowEvent&)> on_window_event;
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
  std::function<bool(Call)> command_handler;                       // the dispatcher
};

struct MainWindowRef {
  GtkWindow* window = nullptr;
  WebKitWebView* web_view = nullptr;
};

struct App {
  BuiltInConfig config;
  AppHooks hooks;
  CloseHides close_hides;  // managed state
  OperationRegistry operations;
  GtkApplication* gtk = nullptr;
  MainWindowRef main;  // none once the window is gone
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<void> tray;  // the tray icon while it lives
  std::string startup_error;   // why start-up stopped, when it did
  bool started = false;
};

// The window "main", or none (both null) when it does not exist.
MainWindowRef get_main_window(const App& app);

// Asks the event loop to end the program with `code`.
void exit_app(App& app, int code);

// Builds the application from `app.config` and runs the event loop on this thread until
// the program ends; answers the exit code. A second launch hands its command line and
// working folder to the running instance and answers its status (0). Start-up failures
// print their text to stderr and answer 1, leaving no window or tray.
int run_app(App& app, int argc, char** argv);

}  // namespace zc::shell
