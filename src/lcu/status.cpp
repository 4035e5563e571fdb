#include "lcu/status.h"

#include "lcu/client.h"
#include "lcu/discovery.h"
#include "net/http.h"

namespace zc::lcu {

rt::Task<Result<Json>> get_lcu_status() {
  auto creds = lcu_credentials();
  if (!creds) co_return Error{std::string(LCU_NOT_DETECTED)};
  // A found client process counts as connected; only a mock client is asked.
  if (!mock_lcu_value()) co_return Json("connected");

  auto client = net::HttpClient::make(net::lcu_http_client(MOCK_PROBE_TIMEOUT));
  if (!client) co_return Error{client.error()};
  net::HttpRequest req;
  req.url = lcu_base_url(*creds) + "/lol-gameflow/v1/gameflow-phase";
  req.header("Authorization", lcu_auth_header(*creds));
  req.read_body = net::ReadBody::never;  // the status alone decides
  auto resp = co_await client->send(std::move(req));
  if (!resp) co_return Error{std::string(MOCK_NOT_REACHABLE)};
  if (resp->status == 503) co_return Error{std::string(CLIENT_NOT_RUNNING)};
  co_return Json("connected");
}

}  // namespace zc::lcu
