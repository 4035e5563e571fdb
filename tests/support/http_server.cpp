// The test HTTP server: Boost.Beast over asio (and asio::ssl), one io thread, one coroutine
// per connection. Kept to this one file because Beast translation units compile slowly.
#include "support/http_server.h"

// GCC 12 mistakes asio's coroutine frame allocator for a mismatched new/delete pair in
// instrumented builds.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <utility>  // before asio: awaitable.hpp needs std::exchange

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "support/test_ca.h"

namespace zc::test {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Replays arrive in parts of a few MiB; anything up to this is taken whole.
constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;
// A request header larger than this makes the header read fail, and serve then closes the
// connection.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// ASCII case-insensitive comparison used for header names and the Expect value. The unsigned char
// cast keeps tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Form-style decoding: "a%20b+c" becomes "a b c". An escape without two hex digits, such as "%zz"
// or a trailing "%4", is copied as it stands.
std::string decode_component(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Splits the query on '&' and decodes each key before comparing it, so the first matching key
// wins. A key without '=' yields "": for "endpoint=x&flag", query_param("flag") is "" and
// query_param("other") is nullopt.
std::optional<std::string> RecordedRequest::query_param(std::string_view key) const {
  std::string_view q = query;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view part = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    std::size_t eq = part.find('=');
    std::string k = decode_component(part.substr(0, eq));
    if (k != key) continue;
    return eq == std::string_view::npos ? std::string{} : decode_component(part.substr(eq + 1));
  }
  return std::nullopt;
}

Reply Reply::json(const Json& j, int status) {
  Reply r;
  r.status = status;
  r.body = write_compact(j);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

// All of the server's state. The io thread runs ioc, which drives every connection. m guards what
// the test thread also touches: routes, stalls, fallback, log, shakes and events.
struct HttpServer::Impl {
  Tls tls;
  // A concurrency hint of 1 matches the single thread that runs the context.
  asio::io_context ioc{1};
  std::optional<ssl::context> ssl_ctx;
  tcp::acceptor acceptor{ioc};
  std::uint16_t port = 0;
  std::thread thread;

  mutable std::mutex m;  // routes, fallback and the log
  std::map<std::string, Handler, std::less<>> routes;
  std::map<std::string, std::string, std::less<>> stalls;
  Handler fallback;
  std::vector<RecordedRequest> log;
  std::vector<Handshake> shakes;
  std::function<void(const std::string&)> events;

  // The callback is copied under the lock and called outside it, so it may call server methods
  // that take m.
  void event(const std::string& line) {
    std::function<void(const std::string&)> f;
    {
      std::lock_guard lock(m);
      f = events;
    }
    if (f) f(line);
  }

  // These are atomics because the test thread reads them without taking m.
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> open{0};

  // Touched only on the io thread.
  bool stopping = false;
  // One entry per live connection, keyed by its number. The destructor uses these entries to close
  // every connection that is still open.
  std::unordered_map<std::size_t, std::function<void()>> closers;

  template <class Stream>
  struct Conn {
    template <class... A>
    explicit Conn(asio::io_context& ioc, A&&... a) : stream(std::forward<A>(a)...), timer(ioc) {}
    Stream stream;
    asio::steady_timer timer;
    beast::flat_buffer buffer;
    bool peer_gone = false;
    // Closes the underlying TCP socket, also under TLS, and cancels the timer so a pending hold
    // wakes at once.
    void close() {
      error_code ec;
      beast::get_lowest_layer(stream).close(ec);
      timer.cancel();
    }
  };

  std::optional<std::string> stall_of(const RecordedRequest& r) {
    std::lock_guard lock(m);
    if (auto it = stalls.find(r.path); it != stalls.end()) return it->second;
    return std::nullopt;
  }

  // Waits `time` on the connection's timer; false when the client hung up meanwhile (a
  // time-out, say: tests see that a request was abandoned), the wait failed or the server
  // stops.
  template <class Stream>
  asio::awaitable<bool> hold(std::shared_ptr<Conn<Stream>> c, std::chrono::milliseconds time) {
    auto& sock = beast::get_lowest_layer(c->stream);
    // While the timer runs, waits for the socket to become readable and peeks one byte without
    // consuming it. A return of 0 is an orderly hang-up and a hard error means the peer is gone;
    // either one cancels the timer. EAGAIN counts as a spurious wake-up.
    sock.async_wait(tcp::socket::wait_read, [c](error_code wec) {
      // An error here includes the cancellation by sock.cancel at the end of hold.
      if (wec) return;
      char byte;
      ssize_t n = ::recv(beast::get_lowest_layer(c->stream).native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        c->peer_gone = true;
        c->timer.cancel();
      }
    });
    error_code ec;
    c->timer.expires_after(time);
    co_await c->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    error_code ignored;
    // Cancels the readiness wait if it is still pending, so its handler cannot fire after hold has
    // returned.
    sock.cancel(ignored);
    // The timer's error is set when close() or the peer check cancelled it.
    co_return !ec && !stopping && !c->peer_gone;
  }

  // Exact-path lookup, falling back to the fallback handler. The chosen handler runs outside the
  // lock. With no handler the reply is an empty 404; a handler that throws yields a 500 whose body
  // carries the message.
  Reply handle(const RecordedRequest& r) {
    Handler h;
    {
      std::lock_guard lock(m);
      if (auto it = routes.find(r.path); it != routes.end()) h = it->second;
      else h = fallback;
    }
    if (!h) return Reply{404, "", {}, {}, false};
    try {
      return h(r);
    } catch (const std::exception& e) {
      return Reply{500, std::string("handler failed: ") + e.what(), {}, {}, false};
    }
  }

  template <class Stream>
  asio::awaitable<void> serve(std::shared_ptr<Conn<Stream>> c, std::size_t id) {
    error_code ec;
    auto tok = asio::redirect_error(asio::use_awaitable, ec);
    // The handshake runs only on TLS streams. On failure ec stays set, so the request loop below
    // never starts.
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
      co_await c->stream.async_handshake(ssl::stream_base::server, tok);
      // resumed is true only for a successful handshake whose session OpenSSL reports as reused.
      Handshake h{id, !ec, !ec && SSL_session_reused(c->stream.native_handle()) == 1};
      {
        std::lock_guard lock(m);
        shakes.push_back(h);
      }
      event("handshake " + std::to_string(id) + (!h.ok ? " failed" : h.resumed ? " resumed" : " full"));
    }
    // Each iteration serves one request on a keep-alive connection. A fresh parser per request
    // keeps the limits and state of one request out of the next.
    while (!ec && !stopping) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.header_limit(kHeaderLimit);
      co_await http::async_read_header(c->stream, c->buffer, parser, tok);
      if (ec) break;
      auto ex = parser.get()[http::field::expect];
      std::string_view expect(ex.data(), ex.size());
      // The interim 100 response is written after the header and before the body is read, so a
      // client that waits for it before sending the body can go on.
      if (iequals(expect, "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
        co_await http::async_write(c->stream, cont, tok);
        if (ec) break;
      }
      // A request without a body is already complete after its header.
      if (!parser.is_done()) co_await http::async_read(c->stream, c->buffer, parser, tok);
      if (ec) break;
      auto& req = parser.get();

      RecordedRequest r;
      r.method = std::string(req.method_string());
      r.target = std::string(req.target());
      // Splits the target at its first '?': "/index.php?endpoint=x" gives path "/index.php" and
      // query "endpoint=x". Without a '?' the whole target is the path and the query is empty.
      std::size_t qm = r.target.find('?');
      r.path = r.target.substr(0, qm);
      r.query = qm == std::string::npos ? std::string{} : r.target.substr(qm + 1);
      for (const auto& f : req) r.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      r.body = std::move(req.body());
      r.connection = id;
      {
        std::lock_guard lock(m);
        // The request is logged before any stall, delay or drop, so such requests still show up in
        // requests().
        log.push_back(r);
      }
      event("request " + std::to_string(id) + " " + r.method + " " + r.target);
      // A stalled path gets its bytes once, then waits in one-hour steps until the client leaves,
      // the wait fails or the server stops. The connection is then closed without anything more
      // being sent.
      if (auto bytes = stall_of(r)) {
        if (!bytes->empty()) co_await asio::async_write(c->stream, asio::buffer(*bytes), tok);
        while (!ec && co_await hold(c, std::chrono::hours(1))) {
        }
        break;
      }
      Reply rep = handle(r);
      // If the client hangs up or the server stops during the delay, nothing is written.
      if (rep.delay.count() > 0 && !co_await hold(c, rep.delay)) break;
      if (rep.drop) break;
      http::response<http::string_body> res;
      res.version(req.version());
      res.result(static_cast<unsigned>(rep.status));
      for (const auto& [k, v] : rep.headers) res.insert(k, v);
      res.body() = std::move(rep.body);
      // Keep-alive follows the request. prepare_payload sets the body's length header.
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await http::async_write(c->stream, res, tok);
      if (ec || !res.keep_alive()) break;
    }
    // open is decremented before the "closed" event, so a callback reading open_connections()
    // already sees the lower count.
    c->close();
    closers.erase(id);
    --open;
    event("closed " + std::to_string(id));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      tcp::socket s(ioc);
      // A fresh socket per accept. When the destructor closes the acceptor, the pending accept
      // completes and the stopping check ends the loop.
      co_await acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
      if (stopping || !acceptor.is_open()) break;
      // Any other accept error is skipped and the loop waits for the next connection.
      if (ec) continue;
      // The pre-increment numbers connections from 1.
      std::size_t id = ++accepted;
      ++open;
      event("open " + std::to_string(id));
      if (tls == Tls::off) start(std::make_shared<Conn<tcp::socket>>(ioc, std::move(s)), id);
      else start(std::make_shared<Conn<ssl::stream<tcp::socket>>>(ioc, std::move(s), *ssl_ctx), id);
    }
  }

  template <class Stream>
  void start(std::shared_ptr<Conn<Stream>> c, std::size_t id) {
    // The closer holds only a weak_ptr, so the serve coroutine alone owns the connection, and a
    // connection that has already ended is skipped.
    closers.emplace(id, [w = std::weak_ptr<Conn<Stream>>(c)] {
      if (auto p = w.lock()) p->close();
    });
    asio::co_spawn(ioc, serve(std::move(c), id), asio::detached);
  }
};

// The Tls form keeps session tickets on and uses the test CA's certificates.
HttpServer::HttpServer(Tls tls, std::uint16_t port) : HttpServer(ServerTls{tls, true, {}, {}}, port) {}

HttpServer::HttpServer(const ServerTls& options, std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  const Tls tls = options.tls;
  s.tls = tls;
  if (tls != Tls::off) {
    std::string cert = options.cert_pem, key = options.key_pem;
    // Without a certificate of its own, the server takes the test CA's signed leaf for
    // Tls::trusted and the untrusted certificate otherwise, with the matching key in each case.
    if (cert.empty()) {
      const TestCa& ca = TestCa::shared();
      cert = tls == Tls::trusted ? ca.leaf_cert_pem() : ca.untrusted_cert_pem();
      key = tls == Tls::trusted ? ca.leaf_key_pem() : ca.untrusted_key_pem();
    }
    s.ssl_ctx.emplace(ssl::context::tls_server);
    s.ssl_ctx->use_certificate_chain(asio::buffer(cert));
    s.ssl_ctx->use_private_key(asio::buffer(key), ssl::context::pem);
    // With tickets off, TLS 1.3 issues no tickets and there is no session cache, so every
    // handshake is a full one.
    if (!options.tickets) {
      SSL_CTX* native = s.ssl_ctx->native_handle();
      SSL_CTX_set_options(native, SSL_OP_NO_TICKET);
      SSL_CTX_set_num_tickets(native, 0);
      SSL_CTX_set_session_cache_mode(native, SSL_SESS_CACHE_OFF);
    }
  }
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
  s.acceptor.open(ep.protocol());
  // reuse_address lets a fixed port be bound again soon after an earlier server on it closed.
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(ep);
  s.acceptor.listen(asio::socket_base::max_listen_connections);
  // For port 0 the system picks the port, so the actual one is read back here.
  s.port = s.acceptor.local_endpoint().port();
  asio::co_spawn(s.ioc, s.accept_loop(), asio::detached);
  // run() returns once the accept loop and every connection coroutine have finished, which happens
  // after the destructor's stop.
  s.thread = std::thread([&s] { s.ioc.run(); });
}

HttpServer::~HttpServer() {
  Impl& s = *impl_;
  // The stop is posted because stopping and closers are touched only on the io thread. The closers
  // are iterated over a copy, so the loop does not depend on serve erasing entries.
  asio::post(s.ioc, [&s] {
    s.stopping = true;
    error_code ec;
    s.acceptor.close(ec);
    auto closers = s.closers;
    for (auto& [id, close] : closers) close();
  });
  // join returns once every connection has been closed and its coroutine has ended, so handlers
  // never run after the destructor.
  s.thread.join();
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::string HttpServer::base_url() const {
  return std::string(impl_->tls == Tls::off ? "http" : "https") + "://127.0.0.1:" + std::to_string(impl_->port);
}

void HttpServer::route(std::string path, Handler h) {
  std::lock_guard lock(impl_->m);
  impl_->routes[std::move(path)] = std::move(h);
}

void HttpServer::route(std::string path, Reply r) {
  route(std::move(path), Handler([r = std::move(r)](const RecordedRequest&) { return r; }));
}

// serve checks stalls before routes, so a stalled path ignores any route set for it.
void HttpServer::stall(std::string path, std::string bytes) {
  std::lock_guard lock(impl_->m);
  impl_->stalls[std::move(path)] = std::move(bytes);
}

void HttpServer::fallback(Handler h) {
  std::lock_guard lock(impl_->m);
  impl_->fallback = std::move(h);
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->log;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->m);
  return impl_->log.size();
}

void HttpServer::clear_requests() {
  std::lock_guard lock(impl_->m);
  impl_->log.clear();
}

std::vector<Handshake> HttpServer::handshakes() const {
  std::lock_guard lock(impl_->m);
  return impl_->shakes;
}

void HttpServer::on_event(std::function<void(const std::string&)> f) {
  std::lock_guard lock(impl_->m);
  impl_->events = std::move(f);
}

// This counts every accepted connection, including closed ones and TLS ones whose handshake
// failed.
std::size_t HttpServer::connection_count() const { return impl_->accepted.load(); }
std::size_t HttpServer::open_connections() const { return impl_->open.load(); }

}  // namespace zc::test
