#pragma once
// The HTTP client: libcurl transfers driven from one multi handle on one reactor thread,
// each request an awaitable completed on the run time, so no worker thread ever blocks on
// the network however many requests hang.
//
// A client is built for one operation and dropped at its end; connections are reused only
// between the requests of one client. No cookies, no user agent, proxies from the
// standard environment variables.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::net {

using std::chrono::milliseconds;

// The largest response body any request takes in: far above the real answers (champion
// select and the live data are tens to hundreds of KB, a 30-game match history a few MB).
// A longer body ends the transfer with BODY_TOO_LARGE_TEXT, like a body that cannot be read.
inline constexpr std::size_t MAX_RESPONSE_BODY = 64 * 1048576;
inline constexpr const char* BODY_TOO_LARGE_TEXT = "Response body larger than 64 MiB";

struct HttpClientConfig {
  bool verify_tls = true;                       // certificate and host-name check
  std::optional<milliseconds> client_timeout;   // whole-transfer limit of every request
};

// Which answers the caller reads the body of. For the others the transfer ends as soon as
// the status line and the headers are in (the connection is closed, not reused), so a peer
// that stalls or floods a body nobody reads costs nothing; the response's body is empty.
enum class ReadBody {
  always,
  if_200,  // only the body of a 200 answer
  never,   // the status alone
};

// The local League client and the live game data: no verification, no client-wide time-out.
HttpClientConfig lcu_http_client(std::optional<milliseconds> client_timeout = std::nullopt);
// The web service: verification against OpenSSL's default store (honours SSL_CERT_FILE).
HttpClientConfig service_http_client(std::optional<milliseconds> client_timeout = std::nullopt);

// A request body: a slice of a shared buffer, so large bodies are sent without copies.
// `owner` keeps the bytes of `whole` alive until the transfer ends.
struct Body {
  std::shared_ptr<const void> owner;
  std::string_view whole;
  std::size_t offset = 0;
  std::size_t size = 0;

  static Body text(std::string s) {
    auto p = std::make_shared<const std::string>(std::move(s));
    return Body{p, *p, 0, p->size()};
  }
  static Body slice(std::shared_ptr<const std::string> d, std::size_t off, std::size_t n) {
    std::string_view whole = *d;
    return Body{std::move(d), whole, off, n};
  }
  static Body slice(std::shared_ptr<const void> owner, std::string_view whole, std::size_t off, std::size_t n) {
    return Body{std::move(owner), whole, off, n};
  }
  bool empty() const { return !owner; }
};

struct HttpResponse;

// Receives a response's body as it arrives instead of holding it in the response. Both
// callbacks run on the transfer thread and must not block; answering false stops the
// transfer, which then fails with libcurl's write-error text.
struct BodySink {
  // Once the final response's status and headers are in, before any body byte.
  std::function<bool(const HttpResponse& head)> on_head;
  // Each piece of the body, in order.
  std::function<bool(std::string_view chunk)> on_chunk;
};

// libcurl's low-speed limit: fewer than `bytes_per_second` on average over `period`.
struct LowSpeed {
  long bytes_per_second = 1;
  std::chrono::seconds period{30};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  Body body;                                 // none for an empty body
  std::optional<milliseconds> timeout;       // this request's whole-transfer limit; replaces
                                             // the client-wide one
  std::optional<milliseconds> connect_timeout;  // the connection's limit (TCP and TLS)
  std::optional<LowSpeed> low_speed;            // a transfer slower than this for that long fails
  // Redirects followed (0: none, a 3xx answer is the response). A sink hears only of the
  // final answer's head and body.
  long max_redirects = 0;
  // The schemes the request and each of its redirects may use, in libcurl's form ("https");
  // empty: every scheme libcurl knows. A redirect elsewhere fails the request with
  // "Redirect to LOCATION refused (allowed: PROTOCOLS)".
  std::string protocols;
  ReadBody read_body = ReadBody::always;
  std::shared_ptr<BodySink> sink;            // none: the body is held in the response, up to
                                             // MAX_RESPONSE_BODY; a sink sets its own bound

  HttpRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  HttpRequest& bearer(const std::string& token) { return header("Authorization", "Bearer " + token); }
  // Body of compact JSON with "Content-Type: application/json".
  HttpRequest& json_body(std::string compact_json) {
    header("Content-Type", "application/json");
    body = Body::text(std::move(compact_json));
    return *this;
  }
};

struct HttpResponse {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::string body;
  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpClient {
 public:
  // Fails with the library's text when the client cannot be built.
  static Result<HttpClient> make(HttpClientConfig config);

  // Sends one request; answers the response (any status) or the transport failure's
  // display text, libcurl's own ("Operation timed out after 500 milliseconds with 0 bytes
  // received", "Failed to connect to ...", "SSL certificate problem: ..."), or ours for a
  // body beyond MAX_RESPONSE_BODY and for a header that would not go out as one header
  // line (a name or value holding a control character such as CR or LF: the request is
  // not sent). No "Expect" header is sent: a body goes out without waiting for a
  // "100 Continue" that a peer may never send. The transfer
  // keeps what it needs (the client's connections, the body's buffer) until it ends, so
  // the client may be dropped while a request is still in flight.
  rt::Task<Result<HttpResponse>> send(HttpRequest request) const;

  struct State;

 private:
  explicit HttpClient(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zc::net
