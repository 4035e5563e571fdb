// `rank_past_sync`: reads the past ranked statistics of the players the service names
// from the local client and reports them, one player at a time. Signed in only.
#include <algorithm>
#include <chrono>

#include "lcu/client.h"
#include "lcu/discovery.h"
#include "net/http.h"
#include "store/session.h"
#include "sync/commands.h"
#include "sync/service.h"

namespace zc::sync {

namespace {

constexpr std::size_t RANK_PAST_MAX_PUUIDS = 20;
constexpr std::chrono::seconds RANK_PAST_TIMEOUT{8};
constexpr std::chrono::seconds RANKED_STATS_TIMEOUT{4};

// The wanted puuids (strings only, duplicates kept), then the extras that are neither
// empty nor already listed; at most RANK_PAST_MAX_PUUIDS.
std::vector<std::string> work_list(const Json& wanted, const std::vector<std::string>& extra) {
  std::vector<std::string> list;
  if (wanted.is_object()) {
    auto p = wanted.find("puuids");
    if (p != wanted.end() && p->is_array())
      for (const auto& e : *p)
        if (e.is_string()) list.push_back(e.get<std::string>());
  }
  for (const auto& e : extra)
    if (!e.empty() && std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
  if (list.size() > RANK_PAST_MAX_PUUIDS) list.resize(RANK_PAST_MAX_PUUIDS);
  return list;
}

// The client's ranked statistics of one player, or none (skipped silently).
rt::Task<std::optional<Json>> ranked_stats(const lcu::LcuCredentials& creds, const std::string& puuid) {
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (!client) co_return std::nullopt;
  net::HttpRequest req;
  // The puuid comes from the service: encoded as one path segment, so that it can only name
  // a player and never another path of the client. Real puuids pass unchanged.
  req.url = lcu::lcu_base_url(creds) + "/lol-ranked/v1/ranked-stats/" + percent_encode(puuid);
  req.header("Authorization", lcu::lcu_auth_header(creds));
  req.timeout = RANKED_STATS_TIMEOUT;
  req.read_body = net::ReadBody::if_200;  // another status skips the player unread
  auto resp = co_await client->send(std::move(req));
  if (!resp || resp->status != 200) co_return std::nullopt;
  auto stats = parse_json(resp->body);
  if (!stats) co_return std::nullopt;
  co_return std::move(*stats);
}

}  // namespace

rt::Task<Result<Json>> rank_past_sync(std::vector<std::string> extra) {
  auto session = store::load_session();
  if (!session) co_return Json(0);
  auto creds = lcu::lcu_credentials();
  if (!creds) co_return Json(0);

  auto client = net::HttpClient::make(net::service_http_client(RANK_PAST_TIMEOUT));
  if (!client) co_return Error{client.error()};
  net::HttpRequest ask;
  ask.url = service_url("rank_past_wanted");
  ask.bearer(session->token);
  ask.read_body = net::ReadBody::if_200;
  auto resp = co_await client->send(std::move(ask));
  if (!resp) co_return Error{resp.error()};
  if (resp->status != 200) co_return Json(0);
  auto wanted = parse_json(resp->body);
  if (!wanted) co_return Error{wanted.error()};

  std::uint32_t count = 0;
  for (const auto& puuid : work_list(*wanted, extra)) {
    auto stats = co_await ranked_stats(*creds, puuid);
    if (!stats) continue;
    net::HttpRequest post;
    post.method = "POST";
    post.url = service_url("rank_past");
    post.bearer(session->token);
    post.json_body(write_compact(Json{{"puuid", puuid}, {"stats", std::move(*stats)}}));
    post.read_body = net::ReadBody::never;  // the status alone counts
    auto r = co_await client->send(std::move(post));
    if (r && r->status == 200) ++count;
  }
  co_return Json(count);
}

}  // namespace zc::sync
