// HTTPS to the local client over Beast and one OpenSSL context. Beast lives in this file
// alone: a translation unit with Beast, asio::ssl and coroutines is slow to compile.
#include "net/local_https.h"

// GCC 12 mistakes asio's coroutine frame allocator for a mismatched new/delete pair in
// instrumented builds.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>  // before asio: awaitable.hpp needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/request_checks.h"

namespace zc::net::local_https {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr std::string_view LOOPBACK_PREFIX = "https://127.0.0.1";
// libcurl takes header blocks of up to 100 KiB.
constexpr std::uint32_t HEADER_LIMIT = 100 * 1024;
// Ports whose last session is kept: the client's and the live data's, with room for a
// client that restarted on another port.
constexpr std::size_t KEPT_SESSIONS = 8;

// The one TLS context of the process for the local client and the live data: any
// certificate accepted, as the client's self-signed one must be. Sessions are kept by
// `Sessions` below, not in the context.
ssl::context& local_context() {
  static ssl::context* ctx = [] {
    auto* c = new ssl::context(ssl::context::tls_client);  // never destroyed, like the pool
    c->set_verify_mode(ssl::verify_none);
    SSL_CTX_set_session_cache_mode(c->native_handle(), SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    return c;
  }();
  return *ctx;
}

// The last resumable session of each port, offered to the next connection to it.
class Sessions {
 public:
  static Sessions& shared() {
    static Sessions* s = new Sessions;
    return *s;
  }
  // Offers the port's session, if any, to a connection not yet made.
  void offer(std::uint16_t port, SSL* ssl) {
    std::lock_guard lock(m_);
    if (auto it = by_port_.find(port); it != by_port_.end()) SSL_set_session(ssl, it->second);
  }
  // Keeps the connection's latest session (TLS 1.3 tickets arrive after the handshake).
  void keep(std::uint16_t port, SSL* ssl) {
    SSL_SESSION* s = SSL_get1_session(ssl);
    if (!s) return;
    if (!SSL_SESSION_is_resumable(s)) {
      SSL_SESSION_free(s);
      return;
    }
    std::lock_guard lock(m_);
    auto [it, added] = by_port_.try_emplace(port, s);
    if (!added) {
      SSL_SESSION_free(it->second);
      it->second = s;
    }
    order_.erase(std::remove(order_.begin(), order_.end(), port), order_.end());
    order_.push_back(port);
    while (order_.size() > KEPT_SESSIONS) {
      forget_locked(order_.front());
      order_.erase(order_.begin());
    }
  }
  // A connection that failed after its handshake: its session is not offered again.
  void forget(std::uint16_t port) {
    std::lock_guard lock(m_);
    forget_locked(port);
  }

 private:
  void forget_locked(std::uint16_t port) {
    if (auto it = by_port_.find(port); it != by_port_.end()) {
      SSL_SESSION_free(it->second);
      by_port_.erase(it);
    }
  }
  std::mutex m_;
  std::map<std::uint16_t, SSL_SESSION*> by_port_;
  std::vector<std::uint16_t> order_;  // oldest first
};

// The transport's own I/O thread: its sockets wait, its TLS runs and its requests proceed
// there, one step after another with no thread switch between them (on the shared pool
// every step of a handshake would wake another worker); only the finished answer goes
// back to the caller's executor.
rt::Executor local_io() {
  static const rt::Executor io = rt::start_io_thread();
  return io;
}

using Stream = beast::ssl_stream<beast::tcp_stream>;

// One connection, used by one request at a time on the I/O thread.
struct Conn {
  explicit Conn(std::uint16_t p) : port(p), stream(local_io(), local_context()) {}
  ~Conn() {
    // A connection whose last answer was read whole ends cleanly: its session stays
    // resumable (OpenSSL spoils the session of a connection freed mid-way).
    if (clean) SSL_set_shutdown(stream.native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    error_code ignored;
    beast::get_lowest_layer(stream).socket().close(ignored);
  }
  std::uint16_t port;
  Stream stream;
  beast::flat_buffer buffer;
  bool connected = false;
  bool clean = false;
};

}  // namespace

struct Connections {
  std::mutex m;
  std::multimap<std::uint16_t, std::shared_ptr<Conn>> idle;

  std::shared_ptr<Conn> take(std::uint16_t port) {
    std::lock_guard lock(m);
    auto it = idle.find(port);
    if (it == idle.end()) return nullptr;
    auto c = std::move(it->second);
    idle.erase(it);
    return c;
  }
  void put(std::shared_ptr<Conn> c) {
    std::lock_guard lock(m);
    auto port = c->port;
    idle.emplace(port, std::move(c));
  }
};

std::shared_ptr<Connections> make_connections() { return std::make_shared<Connections>(); }

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// Whether libcurl would send a request to 127.0.0.1 through a proxy from the environment:
// such requests stay with libcurl. A "no_proxy" list that names 127.0.0.1 or "*" keeps
// them here; any other list is left to libcurl to read.
bool proxy_applies() {
  auto proxy = env("https_proxy");
  if (!proxy) proxy = env("HTTPS_PROXY");
  if (!proxy) proxy = env("all_proxy");
  if (!proxy) proxy = env("ALL_PROXY");
  if (!proxy) return false;
  auto list = env("no_proxy");
  if (!list) list = env("NO_PROXY");
  if (!list) return true;
  std::string_view rest = *list;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item == "*" || item == "127.0.0.1") return false;
  }
  return true;
}

struct Target {
  std::uint16_t port = 443;
  std::string path;  // origin form: "/..." with the query
};

// "https://127.0.0.1[:PORT][/PATH]", or none.
std::optional<Target> parse_url(std::string_view url) {
  if (url.substr(0, LOOPBACK_PREFIX.size()) != LOOPBACK_PREFIX) return std::nullopt;
  std::string_view rest = url.substr(LOOPBACK_PREFIX.size());
  Target t;
  if (!rest.empty() && rest.front() == ':') {
    rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + digits, value);
    if (digits == 0 || ec != std::errc() || end != rest.data() + digits || value == 0 || value > 65535)
      return std::nullopt;
    t.port = static_cast<std::uint16_t>(value);
    rest.remove_prefix(digits);
  }
  if (rest.empty()) {
    t.path = "/";
  } else if (rest.front() == '/') {
    t.path = std::string(rest);
  } else if (rest.front() == '?') {
    t.path = "/" + std::string(rest);
  } else {
    return std::nullopt;  // a user part, a fragment or another host: libcurl's to read
  }
  if (t.path.find_first_of(" #\r\n\t") != std::string::npos) return std::nullopt;
  return t;
}

bool names(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool has_header(const HttpRequest& r, std::string_view name) {
  return std::any_of(r.headers.begin(), r.headers.end(), [&](const auto& h) { return names(h.first, name); });
}

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

http::request<http::string_body> build(const HttpRequest& req, const Target& t) {
  http::request<http::string_body> out;
  out.method_string(req.method);
  out.target(t.path);
  out.version(11);
  // libcurl's two default headers, unless the caller gives its own.
  if (!has_header(req, "Host")) out.insert(http::field::host, "127.0.0.1:" + std::to_string(t.port));
  if (!has_header(req, "Accept")) out.insert(http::field::accept, "*/*");
  for (const auto& [name, value] : req.headers) out.insert(name, value);
  const bool has_body = !req.body.empty();
  if (has_body) out.body().assign(req.body.whole.data() + req.body.offset, req.body.size);
  if (has_body || req.method == "POST" || req.method == "PUT" || req.method == "PATCH")
    out.content_length(out.body().size());
  return out;
}

// How one request went on one connection.
struct Outcome {
  std::optional<Result<HttpResponse>> result;
  bool retry_fresh = false;  // a reused connection the server had closed: try a new one
};

class Exchange {
 public:
  Exchange(std::shared_ptr<Conn> c, HttpRequest r, Target t, std::optional<Clock::time_point> deadline,
           Clock::time_point started)
      : c_(std::move(c)), req_(std::move(r)), target_(std::move(t)), deadline_(deadline), started_(started) {}

  rt::Task<Outcome> run() {
    error_code ec;
    auto tok = asio::redirect_error(asio::use_awaitable, ec);
    Conn& c = *c_;
    const bool reused = c.connected;
    auto& sock = beast::get_lowest_layer(c.stream);
    if (!c.connected) {
      // Opened close-on-exec, so that no child of the program (the web view's processes,
      // the URL opener) inherits the connection.
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) co_return fail("Could not open a socket: " + error_code(errno, boost::system::system_category()).message());
      sock.socket().assign(tcp::v4(), fd, ec);
      if (ec) {
        ::close(fd);
        co_return fail("Could not open a socket: " + ec.message());
      }
      limit(connect_deadline());
      co_await sock.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), target_.port), tok);
      if (ec) co_return fail(connect_text(ec));
      sock.socket().set_option(tcp::no_delay(true), ec);
      Sessions::shared().offer(c.port, c.stream.native_handle());
      limit(connect_deadline());
      co_await c.stream.async_handshake(ssl::stream_base::client, tok);
      if (ec) co_return fail(ec == beast::error::timeout ? connect_timeout_text() : "SSL connect error: " + ec.message());
      c.connected = true;
    }

    auto message = build(req_, target_);
    limit(deadline_);
    co_await http::async_write(c.stream, message, tok);
    if (ec) {
      if (reused && ec != beast::error::timeout) co_return Outcome{std::nullopt, true};
      co_return failed_after_handshake(ec, "Send failure: ");
    }

    for (;;) {
      http::response_parser<http::string_body> parser;
      parser.header_limit(HEADER_LIMIT);
      parser.body_limit(MAX_RESPONSE_BODY);
      if (req_.method == "HEAD") parser.skip(true);
      limit(deadline_);
      co_await http::async_read_header(c.stream, c.buffer, parser, tok);
      if (ec == http::error::body_limit) co_return fail(BODY_TOO_LARGE_TEXT);  // its Content-Length
      if (ec) {
        bool nothing = c.buffer.size() == 0 && !parser.got_some();
        if (reused && nothing && ec != beast::error::timeout) co_return Outcome{std::nullopt, true};
        if (nothing && is_eof(ec)) co_return failed_after_handshake(ec, "", "Empty reply from server");
        co_return failed_after_handshake(ec, "Recv failure: ");
      }
      const unsigned status = parser.get().result_int();
      if (status < 200) continue;  // an interim answer: the real one follows

      HttpResponse resp;
      resp.status = status;
      for (const auto& f : parser.get()) resp.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      if (!wants_body(req_.read_body, status)) {
        Sessions::shared().keep(c.port, c.stream.native_handle());
        c.clean = true;  // closed on purpose, not for a failure
        co_return Outcome{Result<HttpResponse>(std::move(resp)), false};  // the connection is not reused
      }
      if (!parser.is_done()) {
        limit(deadline_);
        co_await http::async_read(c.stream, c.buffer, parser, tok);
        if (ec && parser.need_eof() && is_eof(ec)) {
          error_code eof;
          parser.put_eof(eof);  // a body that runs to the end of the connection
          ec = eof;
          if (!ec) {
            resp.body = std::move(parser.get().body());
            Sessions::shared().keep(c.port, c.stream.native_handle());
            c.clean = true;
            co_return Outcome{Result<HttpResponse>(std::move(resp)), false};
          }
        }
        if (ec == http::error::body_limit) co_return fail(BODY_TOO_LARGE_TEXT);
        if (ec) co_return failed_after_handshake(ec, "Recv failure: ", {}, parser.get().body().size());
      }
      resp.body = std::move(parser.get().body());
      Sessions::shared().keep(c.port, c.stream.native_handle());
      c.clean = true;
      reusable_ = parser.get().keep_alive();
      co_return Outcome{Result<HttpResponse>(std::move(resp)), false};
    }
  }

  bool reusable() const { return reusable_; }

 private:
  static bool is_eof(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == ssl::error::stream_truncated ||
           ec == http::error::partial_message;
  }
  void limit(std::optional<Clock::time_point> until) {
    auto& sock = beast::get_lowest_layer(c_->stream);
    if (until) sock.expires_at(*until);
    else sock.expires_never();
  }
  std::optional<Clock::time_point> connect_deadline() const {
    if (!req_.connect_timeout) return deadline_;
    auto d = started_ + *req_.connect_timeout;
    return deadline_ ? std::min(*deadline_, d) : d;
  }
  Outcome fail(std::string text) const { return Outcome{Result<HttpResponse>(Error{std::move(text)}), false}; }
  std::string connect_timeout_text() const {
    if (deadline_ && (!req_.connect_timeout || *deadline_ <= started_ + *req_.connect_timeout))
      return "Operation timed out after " + std::to_string(elapsed_ms(started_)) + " milliseconds with 0 bytes received";
    return "Connection timed out after " + std::to_string(elapsed_ms(started_)) + " milliseconds";
  }
  std::string connect_text(const error_code& ec) const {
    if (ec == beast::error::timeout) return connect_timeout_text();
    return "Failed to connect to 127.0.0.1 port " + std::to_string(target_.port) + " after " +
           std::to_string(elapsed_ms(started_)) + " ms: " +
           (ec == asio::error::connection_refused ? std::string("Couldn't connect to server") : ec.message());
  }
  Outcome failed_after_handshake(const error_code& ec, const std::string& prefix, const std::string& whole = {},
                                 std::size_t bytes = 0) const {
    Sessions::shared().forget(c_->port);
    if (ec == beast::error::timeout)
      return fail("Operation timed out after " + std::to_string(elapsed_ms(started_)) + " milliseconds with " +
                  std::to_string(bytes) + " bytes received");
    return fail(whole.empty() ? prefix + ec.message() : whole);
  }

  std::shared_ptr<Conn> c_;
  HttpRequest req_;
  Target target_;
  std::optional<Clock::time_point> deadline_;
  Clock::time_point started_;
  bool reusable_ = false;
};

// One request on `conn`, run on the I/O thread; hands the connection back to the
// pool when its answer was read whole and the server keeps it open.
rt::Task<std::optional<Outcome>> exchange(std::shared_ptr<Connections> pool, std::shared_ptr<Conn> conn,
                                          HttpRequest req, Target target, std::optional<Clock::time_point> deadline,
                                          Clock::time_point started) {
  Exchange x(conn, std::move(req), std::move(target), deadline, started);
  Outcome out = co_await x.run();
  if (out.result && out.result->ok() && x.reusable()) pool->put(std::move(conn));
  co_return out;
}

}  // namespace

bool serves(const HttpClientConfig& config, const HttpRequest& request) {
  if (config.verify_tls) return false;
  if (request.sink || request.max_redirects > 0 || request.low_speed || !request.protocols.empty()) return false;
  if (!parse_url(request.url)) return false;
  return !proxy_applies();
}

rt::Task<Result<HttpResponse>> send(std::shared_ptr<Connections> pool, HttpRequest request,
                                    std::optional<milliseconds> limit) {
  auto target = parse_url(request.url);
  if (!target) co_return Error{"URL rejected: Malformed input to a URL function"};
  if (auto refused = refused_header(request)) co_return Error{*refused};
  if (!request.body.empty()) {
    const Body& b = request.body;
    if (b.offset > b.whole.size() || b.size > b.whole.size() - b.offset)
      co_return Error{"request body slice out of range"};
  }
  const auto started = Clock::now();
  std::optional<Clock::time_point> deadline;
  if (limit) deadline = started + std::max(milliseconds(1), *limit);

  for (int attempt = 0; attempt < 2; ++attempt) {
    // A second attempt (the server had closed the reused connection) takes a new one.
    auto conn = attempt == 0 ? pool->take(target->port) : nullptr;
    if (!conn) conn = std::make_shared<Conn>(target->port);
    auto out = co_await asio::co_spawn(local_io(), exchange(pool, std::move(conn), request, *target, deadline, started),
                                       asio::use_awaitable);
    if (out && out->result) co_return std::move(*out->result);
    if (!out) co_return Error{"HTTP transfer ended without an answer"};
  }
  co_return Error{"Empty reply from server"};
}

}  // namespace zc::net::local_https
