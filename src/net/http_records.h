#pragma once
// What an HTTP request and its response are, and how a client is configured: plain records
// that the client (net/http.h) and each of its transports (libcurl in net/http.cpp, the
// local HTTPS one in net/local_https.h) read and fill in.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// Whether a caller that asked for `read` reads the body of an answer of `status`.
inline bool wants_body(ReadBody read, long status) {
  switch (read) {
    case ReadBody::always: return true;
    case ReadBody::if_200: return status == 200;
    case ReadBody::never: return false;
  }
  return true;
}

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

}  // namespace zc::net
