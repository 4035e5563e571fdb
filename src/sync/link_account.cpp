// `link_account`: tells the service which client account runs beside this installation.
#include "net/http.h"
#include "sync/commands.h"
#include "sync/service.h"

namespace zc::sync {

namespace {
// Returned as the error text on a 401, so the caller can tell an expired sign-in from other
// failures.
constexpr const char* AUTH_EXPIRED_TEXT = "AUTH_EXPIRED";
}

rt::Task<Result<Json>> link_account(LinkAccountArgs args) {
  auto token = co_await run_token();
  if (!token) co_return Error{token.error()};

  Json body{{"puuid", args.puuid},
            {"game_name", args.game_name},
            {"tag_line", args.tag_line},
            {"summoner_level", args.summoner_level},
            {"game_phase", args.game_phase},
            {"requires_code", args.requires_code}};
  auto client = net::HttpClient::make(net::service_http_client());
  if (!client) co_return Error{client.error()};
  net::HttpRequest req;
  req.method = "POST";
  req.url = service_url("link_account");
  req.bearer(*token);
  req.json_body(write_compact(body));
  // Replaces the service client's default time-out with LINK_ACCOUNT_TIMEOUT for this request.
  req.timeout = LINK_ACCOUNT_TIMEOUT;
  auto resp = co_await client->send(std::move(req));
  if (!resp) co_return Error{resp.error()};

  auto reply = parse_json(resp->body);
  if (!reply) co_return Error{reply.error()};
  if (resp->status == 401) co_return Error{AUTH_EXPIRED_TEXT};
  // Every status other than 401, error statuses included, returns the parsed reply for the caller
  // to read.
  co_return std::move(*reply);
}

}  // namespace zc::sync
