#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests: plain or TLS (a certificate the test CA
// signed, or an untrusted self-signed one), keep-alive, Content-Length and chunked request
// bodies, scripted replies per exact path and a log of every request.
//
// The server runs on a thread of its own. Handlers run on that thread one at a time, so
// they need no locking of their own, but they must not block: a reply that should come
// late says so with `Reply::delay`, which waits on a timer and holds no other connection.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace zc::test {

struct RecordedRequest {
  std::string method, target, path, query;  // target = path + "?" + query (no "?" without query)
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;                                           // the decoded body bytes
  std::size_t connection = 0;                                 // 1-based number of its connection
  std::optional<std::string> header(std::string_view name) const;      // case-insensitive
  std::optional<std::string> query_param(std::string_view key) const;  // decoded
};

struct Reply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // wait before answering
  bool drop = false;                   // close the connection without answering
  static Reply json(const Json& j, int status = 200);
};

enum class Tls { off, trusted, untrusted };

// A TLS server's settings beyond its certificate kind.
struct ServerTls {
  Tls tls = Tls::untrusted;
  // Session tickets issued (TLS 1.3, OpenSSL's default of two per handshake) and resumed;
  // false: no tickets, no session cache, every handshake is a full one.
  bool tickets = true;
  // A certificate of the server's own (PEM) in place of the test CA's.
  std::string cert_pem, key_pem;
};

// One TLS handshake the server took part in.
struct Handshake {
  std::size_t connection = 0;  // as in RecordedRequest
  bool ok = false;
  bool resumed = false;  // an earlier session was resumed (no certificate was sent)
};

class HttpServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a free port the system picks).
  explicit HttpServer(Tls tls = Tls::off, std::uint16_t port = 0);
  HttpServer(const ServerTls& tls, std::uint16_t port);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const;
  std::string base_url() const;  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"

  using Handler = std::function<Reply(const RecordedRequest&)>;
  void route(std::string path, Handler h);  // exact path, any method; later routes win
  void route(std::string path, Reply r);
  void fallback(Handler h);                 // default: 404
  // A peer that stalls: a request of `path` is answered with exactly `bytes` (a status
  // line, headers and as much of a body as the test likes, or nothing at all), and then
  // nothing more comes until the client leaves or the server stops. Wins over route().
  void stall(std::string path, std::string bytes);

  std::vector<RecordedRequest> requests() const;  // every request, in arrival order
  std::size_t request_count() const;
  void clear_requests();
  // Connections accepted so far (TLS ones whose handshake failed included).
  std::size_t connection_count() const;
  // Connections open right now.
  std::size_t open_connections() const;
  // Every TLS handshake, in the order they ended.
  std::vector<Handshake> handshakes() const;
  // Called on the server's thread as things happen, one line each: "open N", "handshake N
  // full", "handshake N resumed", "handshake N failed", "request N METHOD TARGET", "closed N"
  // (N the connection's number). Set before the first connection.
  void on_event(std::function<void(const std::string&)> f);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zc::test
