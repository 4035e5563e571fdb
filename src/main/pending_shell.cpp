// Placeholders until the commands are built.
#include "main/shell_commands.h"
namespace zc::shell_commands {
Result<Json> signout() { return Error{"not implemented yet"}; }
Result<Json> get_session() { return Error{"not implemented yet"}; }
Result<Json> start_auth_flow() { return Error{"not implemented yet"}; }
Result<Json> open_browser(const std::string&) { return Error{"not implemented yet"}; }
Result<Json> set_close_hides(CloseHides& flag, bool on) {
  flag.on.store(on);
  return Json(nullptr);
}
Result<Json> launched_quiet() { return Error{"not implemented yet"}; }
Result<Json> bench_lcu() { return Error{"not implemented yet"}; }
Result<nlohmann::ordered_json> game_viewport() { return Error{"not implemented yet"}; }
Result<Json> league_covers_us(const platform::AppWindow&) { return Error{"not implemented yet"}; }
}
