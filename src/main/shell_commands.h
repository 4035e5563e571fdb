#pragma once
// The commands the shell answers itself, inline on the main thread.
#include <functional>
#include <memory>
#include <string>

#include "json/json.h"
#include "command/close_hides.h"
#include "platform/app_window.h"

namespace zc::shell_commands {

// The answer of a command that answers once the URL opener has reported: called exactly
// once, from the opener's thread (or before the command returns, when it fails before the
// opener starts). The caller is never held while the opener runs.
using LaterAnswer = std::function<void(Result<Json>)>;

Result<Json> signout();
Result<Json> get_session();
void start_auth_flow(LaterAnswer answer);
void open_browser(const std::string& url, LaterAnswer answer);
Result<Json> set_close_hides(CloseHides& flag, bool on);
Result<Json> launched_quiet();
Result<Json> bench_lcu();
// The game window's rectangle, or null. Written in field order, not sorted.
Result<nlohmann::ordered_json> game_viewport();
Result<Json> league_covers_us(const platform::AppWindow& window);

}  // namespace zc::shell_commands
