#pragma once
// The window "main" and its web view: created hidden from the built-in configuration, the
// page served from the private scheme, the bridge's scripts and message handlers installed.
#include "runtime/result.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;
#include "shell/app.h"

namespace zc::shell {

// Creates the window (hidden) and loads the page into it; fills `app.main` and `app.bridge`.
Status create_main_window(App& app);

// The bridge's private script world, where the native side's events are delivered.
inline constexpr const char* BRIDGE_WORLD = "zobrin-bridge";

// Test builds: an extra page script and a report channel (see test_hooks.cpp); the shipped
// program's version does nothing.
void install_test_hooks(App& app, WebKitUserContentManager* content);

// How long the web process may stay silent before it is ended, and the longest wait before
// the page is loaded again after quick ends. The shipped program's are 10 s and 60 s; test
// builds may set shorter ones (see test_hooks.cpp).
struct WatchTimings {
  unsigned hang_limit_s = 10;
  unsigned longest_reload_wait_s = 60;
};
WatchTimings watch_timings();

}  // namespace zc::shell
