// `start_auth_flow`: a one-shot sign-in listener on a free loopback port, served on a thread
// of its own, and the account web site's sign-in page opened in the browser with that port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "auth/auth_callback.h"
#include "config/config.h"
#include "main/shell_commands.h"
#include "platform/url_opener.h"

namespace zc::shell_commands {

namespace {

constexpr int LISTEN_BACKLOG = 128;

Error errno_error(int e) { return Error{std::strerror(e)}; }

// Binds and listens on a free loopback port and hands the socket to a thread that serves
// one sign-in callback on it: the port, or the failure's text.
Result<unsigned> start_listener() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno_error(errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // the system picks a free port
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, LISTEN_BACKLOG) != 0) {
    int e = errno;
    ::close(fd);
    return errno_error(e);
  }
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    int e = errno;
    ::close(fd);
    return errno_error(e);
  }
  const unsigned port = ntohs(local.sin_port);

  try {
    std::thread(auth::serve_auth_callback, fd).detach();  // owns the listener from here on
  } catch (const std::system_error& e) {
    ::close(fd);
    return Error{e.what()};
  }
  return port;
}

}  // namespace

void start_auth_flow(LaterAnswer answer) {
  auto port = start_listener();
  if (!port) return answer(std::move(port).take_error());
  const std::string signin =
      std::string(config::ACCOUNT_URL) + "/login/signin.php?connector_port=" + std::to_string(*port);
  // The port is answered once the opener has reported, whatever it reports: no browser
  // changes nothing, the listener waits all the same.
  platform::open_url_async(signin, [answer = std::move(answer), port = *port](Status) { answer(Json(port)); });
}

}  // namespace zc::shell_commands
