#pragma once
// The HTTP client. `send` takes each request to one of two transports: libcurl, its
// transfers driven from one multi handle on one reactor thread (net/http.cpp), or, for
// https://127.0.0.1 with verification off, the local HTTPS transport over one TLS context
// (net/local_https.h). Either completes the request as an awaitable on the run time, so no
// worker thread ever blocks on the network however many requests hang.
//
// A client is built for one operation and dropped at its end; connections are reused only
// between the requests of one client. No cookies, no user agent, proxies from the
// standard environment variables.
#include <memory>
#include <optional>

#include "net/http_records.h"
#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::net {

// The local League client and the live game data: no verification, no client-wide time-out.
HttpClientConfig lcu_http_client(std::optional<milliseconds> client_timeout = std::nullopt);
// The web service: verification against OpenSSL's default store (honours SSL_CERT_FILE).
HttpClientConfig service_http_client(std::optional<milliseconds> client_timeout = std::nullopt);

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
