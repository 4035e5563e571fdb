/*
 * Answers get_game_state from the local client: the gameflow phase first, then, by phase, the
 * champion select session or the live game data. Every state has "phase"; phases without detail
 * carry "detail": null. Without credentials, or when the client's phase counts as idle, an active
 * rehearsal from the service takes the state's place. Only failures of the client's own reads end
 * the command with an error; failures of the live data read fall back to the bare phase.
 */
#include "lcu/game_state.h"

#include <string>
#include <string_view>

#include "lcu/client.h"
#include "lcu/client_command_limits.h"
#include "lcu/discovery.h"
#include "lcu/rehearsal.h"
#include "lcu/text.h"
#include "net/http.h"

namespace zc::lcu {

namespace {

bool is_idle_phase(const Json& state) {
  // Every state from client_state has a "phase" member, so this lookup always finds one.
  const auto& p = state["phase"];
  if (!p.is_string()) return false;
  const auto& s = p.get_ref<const std::string&>();
  return s.empty() || s == "Unknown" || s == "None" || s == "idle";
}

Json without_detail(std::string phase) { return Json{{"phase", std::move(phase)}, {"detail", nullptr}}; }

net::HttpRequest client_get(std::string url, const LcuCredentials* creds) {
  net::HttpRequest req;
  req.url = std::move(url);
  if (creds) req.header("Authorization", lcu_auth_header(*creds));
  req.timeout = CLIENT_COMMAND_READ_TIMEOUT;
  req.read_body = net::ReadBody::if_200;  // another status answers without the body
  return req;
}

// The state as read from the client, or the error that ends the command.
rt::Task<Result<Json>> client_state(const LcuCredentials& creds) {
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (!client) co_return Error{client.error()};
  const std::string base = lcu_base_url(creds);

  auto flow = co_await client->send(client_get(base + "/lol-gameflow/v1/gameflow-phase", &creds));
  if (!flow) co_return Error{flow.error()};
  // An unsuccessful phase read counts as "Unknown", which is_idle_phase treats as idle, so a
  // rehearsal may still answer.
  if (flow->status != 200) co_return without_detail("Unknown");
  // The body is a quoted JSON string; for example "\"ChampSelect\"\n" becomes ChampSelect.
  std::string phase = gameflow_phase(flow->body);

  if (phase == "ChampSelect") {
    auto cs = co_await client->send(client_get(base + "/lol-champ-select/v1/session", &creds));
    if (!cs) co_return Error{cs.error()};
    if (cs->status != 200) co_return without_detail("ChampSelect");
    auto session = parse_json(cs->body);
    if (!session) co_return Error{session.error()};
    // "UNKNOWN" unless the session holds a string at timer.phase.
    Json sub = "UNKNOWN";
    if (session->is_object()) {
      auto timer = session->find("timer");
      if (timer != session->end() && timer->is_object()) {
        auto p = timer->find("phase");
        if (p != timer->end() && p->is_string()) sub = *p;
      }
    }
    co_return Json{{"phase", "ChampSelect"}, {"champ_select_phase", std::move(sub)},
                   {"data", std::move(*session)}};
  }
  if (phase == "InProgress") {
    // No credentials passed, so no Authorization header.
    auto live = co_await client->send(client_get(std::string(LIVE_CLIENT_DATA_URL), nullptr));
    // Unlike the client reads, a transport failure here gives the bare phase rather than an error.
    if (!live || live->status != 200) co_return without_detail("InProgress");
    auto data = parse_json(live->body);
    if (!data) co_return without_detail("InProgress");
    co_return Json{{"phase", "InProgress"}, {"data", std::move(*data)}};
  }
  co_return without_detail(std::move(phase));
}

}  // namespace

rt::Task<Result<Json>> get_game_state() {
  auto creds = lcu_credentials();
  if (!creds) {
    // An active rehearsal replaces the "not running" error.
    if (auto r = co_await fetch_rehearsal_state()) co_return std::move(*r);
    co_return Error{LCU_NOT_RUNNING};
  }
  auto state = co_await client_state(*creds);
  // Errors from the client reads skip the rehearsal check.
  if (!state) co_return state;
  if (is_idle_phase(*state)) {
    if (auto r = co_await fetch_rehearsal_state()) co_return std::move(*r);
  }
  co_return state;
}

}  // namespace zc::lcu
