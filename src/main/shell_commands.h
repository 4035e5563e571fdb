#pragma once
// The commands the shell answers itself, inline on the main thread.
#include <memory>
#include <string>

#include "json/json.h"
#include "command/close_hides.h"
#include "platform/app_window.h"

namespace zc::shell_commands {

Result<Json> signout();
Result<Json> get_session();
Result<Json> start_auth_flow();
Result<Json> open_browser(const std::string& url);
Result<Json> set_close_hides(CloseHides& flag, bool on);
Result<Json> launched_quiet();
Result<Json> bench_lcu();
// The game window's rectangle, or null. Written in field order, not sorted.
Result<nlohmann::ordered_json> game_viewport();
Result<Json> league_covers_us(const platform::AppWindow& window);

}  // namespace zc::shell_commands
