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

}  // namespace zc::shell
