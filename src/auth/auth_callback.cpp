#include "auth/auth_callback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>

#include "text/utf8.h"

namespace zc::auth {

namespace {

constexpr std::string_view PAGE =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<title>Zobrin</title>\n"
    "<link rel=\"preconnect\" href=\"https://fonts.googleapis.com\">\n"
    "<link rel=\"preconnect\" href=\"https://fonts.gstatic.com\" crossorigin>\n"
    "<link rel=\"stylesheet\" href=\"https://fonts.googleapis.com/css2?family=Indie+Flower&family=Nothing+You+Could+Do&family=Caveat:wght@700&display=swap\">\n"
    "<style>\n"
    "*{margin:0;padding:0;box-sizing:border-box}\n"
    "body{background:#0c0808;color:#e8e0e0;font-family:'Nothing You Could Do',cursive;"
    "display:flex;flex-direction:column;align-items:center;justify-content:center;height:100vh}\n"
    ".logo{font-family:'Indie Flower',cursive;font-size:2.4rem;font-weight:400;margin-bottom:2rem;"
    "background:linear-gradient(135deg,#fff 0%,#f0e6dc 15%,#fff 30%,#ffe8d6 45%,#fff 55%,#f5d0c0 68%,"
    "#fff 80%,#ffe0cc 90%,#fff 100%);-webkit-background-clip:text;background-clip:text;"
    "-webkit-text-fill-color:transparent;color:transparent}\n"
    ".logo span{display:inline-block;background:linear-gradient(140deg,#c9a84c 0%,#e0c56a 30%,"
    "#f0b840 50%,#c9a84c 70%,#d4a030 100%);-webkit-background-clip:text;background-clip:text;"
    "-webkit-text-fill-color:transparent;animation:pulse 3.5s ease-in-out 1s infinite}\n"
    "@keyframes pulse{"
    "0%,100%{transform:scale(1) translateY(0);opacity:1}"
    "10%{transform:scale(1.15) translateY(-2px);opacity:1}"
    "12.6%{transform:scale(1) translateY(0);opacity:.85}"
    "17.9%{transform:scale(1.1) translateY(-1.5px);opacity:1}"
    "20.5%{transform:scale(1) translateY(0);opacity:.8}"
    "25.4%{transform:scale(1.06) translateY(-1px);opacity:.95}"
    "27.8%{transform:scale(1) translateY(0);opacity:.75}"
    "32.1%{transform:scale(1.03) translateY(-.5px);opacity:.9}"
    "34%{transform:scale(1) translateY(0);opacity:.7}"
    "40%{transform:scale(1) translateY(0);opacity:1}}\n"
    ".msg{text-align:center}\n"
    ".msg h1{font-family:'Caveat',cursive;font-weight:700;color:#c9a84c;font-size:1.3rem;margin-bottom:.5rem}\n"
    ".msg p{font-size:.8rem;opacity:.5}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<div class=\"logo\">Z<span>o</span>brin</div>\n"
    "<div class=\"msg\">\n"
    "<h1>Signed in!</h1>\n"
    "<p>This tab will close in <span id=\"t\">5</span>s...</p>\n"
    "</div>\n"
    "<script>\n"
    "let n=5;const t=document.getElementById('t');"
    "setInterval(()=>{n--;if(n<=0)window.close();t.textContent=n;},1000);\n"
    "</script>\n"
    "</body>\n"
    "</html>\n";

int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "user_id": an optional "+" or "-" and decimal digits, the whole value, in the signed
// 64-bit range; anything else is 0.
std::int64_t parse_user_id(std::string_view raw) {
  if (!raw.empty() && raw.front() == '+') {
    raw.remove_prefix(1);
    if (raw.empty() || raw.front() < '0' || raw.front() > '9') return 0;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), v, 10);
  if (ec != std::errc() || end != raw.data() + raw.size()) return 0;
  return v;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Ends the answer so that the browser gets all of it: closing a socket that still holds
// unread request bytes sends a reset, which may discard the answer on the browser's side
// before it is read. So the sending side is shut down first (the browser sees the end of
// the answer), and what the browser still sends is read and dropped until it closes its
// side, for at most DRAIN_LIMIT and DRAIN_BYTES.
void finish_connection(int conn) {
  constexpr auto DRAIN_LIMIT = std::chrono::milliseconds(1000);
  constexpr std::size_t DRAIN_BYTES = 1048576;
  ::shutdown(conn, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + DRAIN_LIMIT;
  std::size_t drained = 0;
  char sink[4096];
  while (drained < DRAIN_BYTES) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{conn, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(conn, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;  // the browser closed its side, or the connection failed
    drained += static_cast<std::size_t>(n);
  }
  close_fd(conn);
}

}  // namespace

std::string url_decode(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (c == '+') {
      bytes.push_back(' ');
      ++i;
    } else if (c == '%') {
      // A byte missing at the end counts as the digit "0".
      unsigned char a = i + 1 < value.size() ? static_cast<unsigned char>(value[i + 1]) : '0';
      unsigned char b = i + 2 < value.size() ? static_cast<unsigned char>(value[i + 2]) : '0';
      int ha = hex_digit(a), hb = hex_digit(b);
      if (ha >= 0 && hb >= 0) bytes.push_back(static_cast<char>(ha * 16 + hb));
      i += 3;
    } else {
      bytes.push_back(static_cast<char>(c));
      ++i;
    }
  }
  return text::utf8_lossy(bytes);
}

std::optional<store::Session> session_from_request(std::string_view request_bytes) {
  const std::string request = text::utf8_lossy(request_bytes);
  std::string_view t = request;
  auto first_space = t.find(' ');
  if (first_space == std::string_view::npos) return std::nullopt;
  std::string_view target = t.substr(first_space + 1);
  if (auto second = target.find(' '); second != std::string_view::npos) target = target.substr(0, second);
  auto q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(q + 1);
  if (auto next = query.find('?'); next != std::string_view::npos) query = query.substr(0, next);

  std::map<std::string_view, std::string_view> params;  // a key given twice keeps its last value
  while (true) {
    auto amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    if (auto eq = piece.find('='); eq != std::string_view::npos)
      params[piece.substr(0, eq)] = piece.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }

  auto token = params.find("token");
  if (token == params.end()) return std::nullopt;
  store::Session s;
  s.token = std::string(token->second);
  if (auto it = params.find("user_id"); it != params.end()) s.user_id = parse_user_id(it->second);
  if (auto it = params.find("display_name"); it != params.end()) s.display_name = url_decode(it->second);
  if (auto it = params.find("username"); it != params.end()) s.username = url_decode(it->second);
  return s;
}

// Both live until the process ends and are never destroyed: a listener thread still waiting
// when the program exits may be answering at that very moment.
const std::string& signed_in_page() {
  static const std::string* page = new std::string(PAGE);
  return *page;
}

const std::string& signed_in_answer() {
  static const std::string* answer = new std::string("HTTP/1.1 200 OK\r\n"
                                                     "Content-Type: text/html\r\n"
                                                     "Content-Length: " +
                                                     std::to_string(PAGE.size()) +
                                                     "\r\n"
                                                     "Connection: close\r\n"
                                                     "\r\n" +
                                                     std::string(PAGE));
  return *answer;
}

void serve_auth_callback(int listener_fd) {
  int conn = -1;
  do {
    conn = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (conn < 0 && errno == EINTR);
  if (conn < 0) {
    close_fd(listener_fd);
    return;
  }

  // One receive, never a second one: whatever did not arrive in it is not read.
  char buf[CALLBACK_RECEIVE_LIMIT];
  ssize_t got;
  do {
    got = ::recv(conn, buf, sizeof buf, 0);
  } while (got < 0 && errno == EINTR);
  std::string_view request(buf, got > 0 ? static_cast<std::size_t>(got) : 0);

  if (auto session = session_from_request(request)) (void)store::save_session(*session);

  const std::string& answer = signed_in_answer();
  std::size_t sent = 0;
  while (sent < answer.size()) {
    // MSG_NOSIGNAL: a client that is already gone must not raise SIGPIPE in the program.
    ssize_t n = ::send(conn, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  finish_connection(conn);
  close_fd(listener_fd);
}

}  // namespace zc::auth
