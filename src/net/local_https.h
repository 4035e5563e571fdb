#pragma once
// HTTPS to the local League client and the game's live data (https://127.0.0.1:PORT, any
// certificate accepted), over one TLS context built once for the process.
//
// libcurl builds a fresh TLS context for every connection and loads its settings into it
// again, which costs more than the whole plain-http request; the local client is asked
// several times a second, each command on a connection of its own. Here every connection
// shares the one context, and the last resumable session of each 127.0.0.1 port is
// offered again, so a command's connection resumes the previous one's session where the
// server issues tickets (a full handshake otherwise).
//
// Connections still belong to one HTTP client: kept between its requests, closed when it
// is dropped, never handed to another client. The sessions are configuration, not
// connections, and are kept apart from the web service's (which goes through libcurl with
// verification on).
#include <memory>
#include <optional>

#include "net/http_records.h"
#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::net::local_https {

// Whether this transport serves `request` of a client built with `config`: an https
// address on 127.0.0.1 with verification off, no proxy from the environment that would
// take it, and nothing only libcurl offers (a body sink, redirects, a low-speed limit,
// a scheme list). Everything else goes through libcurl as before.
bool serves(const HttpClientConfig& config, const HttpRequest& request);

// One client's idle connections, by port.
struct Connections;
std::shared_ptr<Connections> make_connections();

// Sends `request` on an idle connection of `pool` to its port, or a new one; `limit` is
// the whole-transfer bound (none: no bound). The same answers and failure texts as the
// libcurl client gives (libcurl's own wording where it has one).
rt::Task<Result<HttpResponse>> send(std::shared_ptr<Connections> pool, HttpRequest request,
                                    std::optional<milliseconds> limit);

}  // namespace zc::net::local_https
