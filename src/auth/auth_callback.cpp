#include "auth/auth_callback.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "store/log.h"

#include "text/utf8.h"

namespace zc::auth {

namespace {

constexpr std::string_view PAGE_HEAD =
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
    "<div class=\"msg\">\n";

// The message of the sign-in page; the page is PAGE_HEAD, this and PAGE_TAIL.
constexpr std::string_view SIGNED_IN_MESSAGE =
    "<h1>Signed in!</h1>\n"
    "<p>This tab will close in <span id=\"t\">5</span>s...</p>\n"
    "</div>\n"
    "<script>\n"
    "let n=5;const t=document.getElementById('t');"
    "setInterval(()=>{n--;if(n<=0)window.close();t.textContent=n;},1000);\n"
    "</script>\n";

constexpr std::string_view PAGE_TAIL =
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

using Clock = std::chrono::steady_clock;

// How long a connection may take to send its request before it is closed unanswered:
// browsers open spare connections ahead of need, and a probe may connect and say nothing.
constexpr auto CONNECTION_READ_LIMIT = std::chrono::seconds(10);
// Connections read at the same time. While this many are open, further ones wait in the
// listener's backlog until one of them ends.
constexpr std::size_t MAX_OPEN_CONNECTIONS = 16;
// After an answer, what the peer still sends is read and dropped for at most this long and
// this much (see finish_connection).
constexpr auto DRAIN_LIMIT = std::chrono::milliseconds(1000);
constexpr std::size_t DRAIN_BYTES = 1048576;

// The answer to a request that is not the sign-in callback.
constexpr std::string_view BAD_REQUEST_ANSWER =
    "HTTP/1.1 400 Bad Request\r\n"
    "Content-Length: 0\r\n"
    "Connection: close\r\n"
    "\r\n";

std::string html_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string http_answer(std::string_view status_line, std::string_view page) {
  std::string answer(status_line);
  answer.append("\r\nContent-Type: text/html\r\nContent-Length: ").append(std::to_string(page.size()));
  answer.append("\r\nConnection: close\r\n\r\n").append(page);
  return answer;
}

bool set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// Sends all of `bytes` on a blocking socket; a peer that is gone ends it silently.
void send_all(int conn, std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL: a client that is already gone must not raise SIGPIPE in the program.
    ssize_t n = ::send(conn, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

// Ends the answer so that the browser gets all of it: closing a socket that still holds
// unread request bytes sends a reset, which may discard the answer on the browser's side
// before it is read. So the sending side is shut down first (the browser sees the end of
// the answer), and what the browser still sends is read and dropped until it closes its
// side, for at most DRAIN_LIMIT and DRAIN_BYTES.
void finish_connection(int conn) {
  ::shutdown(conn, SHUT_WR);
  const auto deadline = Clock::now() + DRAIN_LIMIT;
  std::size_t drained = 0;
  char sink[4096];
  while (drained < DRAIN_BYTES) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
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

// Saves the callback's session and answers it: the sign-in page, or when the session could
// not be written, a page that says so and why (the old "session.json" stays as it was).
void answer_callback(int conn, const store::Session& session) {
  auto saved = store::save_session(session);
  if (!saved) store::log_line("sign-in could not be saved: " + saved.error());
  set_blocking(conn, true);
  send_all(conn, saved ? signed_in_answer() : sign_in_not_saved_answer(saved.error()));
  finish_connection(conn);
}

// One accepted connection while the listener waits for the callback.
struct Connection {
  int fd = -1;
  Clock::time_point deadline;
  std::string head;       // the request's bytes so far, until its head has ended
  bool answered = false;  // told 400; what it still sends is dropped until it closes
  std::size_t drained = 0;
};

// Whether an accept failure concerns only the connection that was being accepted (it went
// away, or the network under it did), so that the listener goes on.
bool accept_error_is_transient(int e) {
  switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Answers a request that is not the callback (a probe, a favicon, a stray request, or one
// whose head could not be read whole) with an empty 400; the connection is then drained and
// closed like the callback's.
void refuse(Connection& c) {
  (void)::send(c.fd, BAD_REQUEST_ANSWER.data(), BAD_REQUEST_ANSWER.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(c.fd, SHUT_WR);
  c.answered = true;
  c.head = std::string();
  c.deadline = Clock::now() + DRAIN_LIMIT;
}

// Reads what `c` has sent so far, until its request's head has ended, and answers the
// request when it is not the callback. Answers the callback's session once its head is in
// whole; the caller answers that one. A head that does not end within REQUEST_HEAD_LIMIT, or
// whose connection closes or fails first, is refused: a token in it may be cut short.
std::optional<store::Session> read_request(Connection& c) {
  char buf[16384];
  for (;;) {
    const std::size_t room = std::min(sizeof buf, REQUEST_HEAD_LIMIT - c.head.size());
    ssize_t got = ::recv(c.fd, buf, room, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;  // the rest later
    if (got <= 0) {
      if (c.head.empty()) {
        // Closed or failed without a byte: nothing to answer.
        close_fd(c.fd);
        c.fd = -1;
      } else {
        refuse(c);
      }
      return std::nullopt;
    }
    const std::size_t searched = c.head.size();
    c.head.append(buf, static_cast<std::size_t>(got));
    if (auto length = request_head_length(c.head, searched)) {
      // Only the head: a body that follows is not looked at.
      if (auto session = session_from_request(std::string_view(c.head).substr(0, *length))) return session;
      refuse(c);
      return std::nullopt;
    }
    if (c.head.size() >= REQUEST_HEAD_LIMIT) {
      refuse(c);
      return std::nullopt;
    }
  }
}

// Reads and drops what an answered connection still sends; closes it once it closes.
void drain(Connection& c) {
  char sink[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n > 0) {
      c.drained += static_cast<std::size_t>(n);
      if (c.drained < DRAIN_BYTES) continue;
    }
    close_fd(c.fd);
    c.fd = -1;
    return;
  }
}

int poll_timeout_ms(const std::vector<Connection>& open, Clock::time_point now) {
  if (open.empty()) return -1;
  auto first = open.front().deadline;
  for (const auto& c : open) first = std::min(first, c.deadline);
  if (first <= now) return 0;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(first - now).count() + 1;
  return static_cast<int>(std::min<long long>(ms, 60000));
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

std::optional<std::size_t> request_head_length(std::string_view bytes, std::size_t searched) {
  // An end that began in the bytes searched before ("\n" or "\n\r") and ends in the new
  // ones starts at most two bytes back.
  for (std::size_t i = searched > 2 ? searched - 2 : 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i + 1 < bytes.size() && bytes[i + 1] == '\n') return i + 2;
    if (i + 2 < bytes.size() && bytes[i + 1] == '\r' && bytes[i + 2] == '\n') return i + 3;
  }
  return std::nullopt;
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
  static const std::string* page = [] {
    auto* p = new std::string(PAGE_HEAD);
    p->append(SIGNED_IN_MESSAGE).append(PAGE_TAIL);
    return p;
  }();
  return *page;
}

const std::string& signed_in_answer() {
  static const std::string* answer = new std::string(http_answer("HTTP/1.1 200 OK", signed_in_page()));
  return *answer;
}

std::string sign_in_not_saved_page(std::string_view reason) {
  // Appended piece by piece: GCC 12 warns falsely on long chains of string concatenation.
  std::string page(PAGE_HEAD);
  page.append("<h1>").append(SIGN_IN_NOT_SAVED_TEXT).append("</h1>\n");
  page.append("<p>").append(html_escaped(reason)).append("</p>\n");
  page.append("</div>\n").append(PAGE_TAIL);
  return page;
}

std::string sign_in_not_saved_answer(std::string_view reason) {
  return http_answer("HTTP/1.1 500 Internal Server Error", sign_in_not_saved_page(reason));
}

void serve_auth_callback(int listener_fd) {
  // The listener and every connection are non-blocking: one thread waits on all of them at
  // once, so a connection that sends nothing holds up no other.
  set_blocking(listener_fd, false);
  std::vector<Connection> open;
  auto close_all = [&] {
    for (auto& c : open) close_fd(c.fd);
    open.clear();
    close_fd(listener_fd);
  };

  for (;;) {
    std::vector<pollfd> fds;
    const bool accepting = open.size() < MAX_OPEN_CONNECTIONS;
    if (accepting) fds.push_back({listener_fd, POLLIN, 0});
    for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
    int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(open, Clock::now()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      close_all();
      return;
    }
    const auto now = Clock::now();

    // The connections first: the callback may already be among them.
    for (std::size_t i = 0; i < open.size(); ++i) {
      Connection& c = open[i];
      const short revents = fds[i + (accepting ? 1 : 0)].revents;
      if (revents != 0) {
        if (c.answered) {
          drain(c);
        } else if (auto session = read_request(c)) {
          const int conn = c.fd;
          c.fd = -1;
          close_all();  // nothing else is answered: the listener is gone with the callback
          answer_callback(conn, *session);
          return;
        }
      }
      if (c.fd >= 0 && now >= c.deadline) {
        if (!c.answered && !c.head.empty()) {
          refuse(c);  // a head begun and not ended in time
        } else {
          close_fd(c.fd);  // sent nothing in time, or answered and never closed
          c.fd = -1;
        }
      }
    }
    std::erase_if(open, [](const Connection& c) { return c.fd < 0; });

    if (accepting && fds[0].revents != 0) {
      while (open.size() < MAX_OPEN_CONNECTIONS) {
        int conn = ::accept4(listener_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (conn >= 0) {
          Connection c;
          c.fd = conn;
          c.deadline = now + CONNECTION_READ_LIMIT;
          open.push_back(std::move(c));
          continue;
        }
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) break;
        if (accept_error_is_transient(e)) continue;
        // The listener itself failed: nothing is saved and nothing is sent.
        close_all();
        return;
      }
    }
  }
}

}  // namespace zc::auth
