// The shipped program: no test hooks.
#include "shell/main_window.h"

namespace zc::shell {
void install_test_hooks(App&, WebKitUserContentManager*) {}
WatchTimings watch_timings() { return {}; }
}  // namespace zc::shell
