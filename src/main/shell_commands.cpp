// The small shell commands: the stored sign-in, the browser, close-to-hide, the quiet start.
#include "main/shell_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "main/launch_args.h"
#include "platform/url_opener.h"
#include "store/data_folder.h"
#include "store/session.h"

namespace zc::shell_commands {

Result<Json> signout() {
  store::remove_stale_temporaries();  // copies of the token that interrupted saves left
  const auto path = store::session_json_path();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Json(nullptr);  // nothing to remove
  if (::unlink(path.c_str()) != 0) return Error{std::strerror(errno)};
  return Json(nullptr);
}

Result<Json> get_session() {
  const auto path = store::session_json_path();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Json(nullptr);
  auto text = store::read_file(path);
  if (!text) return std::move(text).take_error();
  if (!store::is_valid_utf8(text.value())) return Error{"stream did not contain valid UTF-8"};
  auto session = store::parse_session(text.value());
  if (!session) return std::move(session).take_error();
  // The token stays on this side.
  return Json{{"display_name", session->display_name}, {"user_id", session->user_id}, {"username", session->username}};
}

void open_browser(const std::string& url, LaterAnswer answer) {
  platform::open_url_async(url, [answer = std::move(answer)](Status opened) {
    if (!opened) return answer(std::move(opened).take_error());
    answer(Json(nullptr));
  });
}

Result<Json> set_close_hides(CloseHides& flag, bool on) {
  flag.on.store(on);
  return Json(nullptr);
}

Result<Json> launched_quiet() { return Json(zc::launched_quiet()); }

}  // namespace zc::shell_commands
