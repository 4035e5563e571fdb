/*
 * Asks the service whether a practice champion select runs for the stored session and turns an
 * active reply into the state get_game_state answers. Any step that fails (no session, no HTTP
 * client, transport error, a status other than 200, a body that is not JSON) gives none, never an
 * error.
 */
#include "lcu/rehearsal.h"

#include "config/config.h"
#include "net/http.h"
#include "store/session.h"

namespace zc::lcu {

std::optional<Json> rehearsal_state_from_reply(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto active = reply.find("active");
  // Only a JSON true counts; the string "true" or the number 1 gives none.
  if (active == reply.end() || !active->is_boolean() || !active->get<bool>()) return std::nullopt;
  auto member = [&](const char* key) {
    auto it = reply.find(key);
    // Absent members become null; present ones are copied whatever their type.
    return it == reply.end() ? Json(nullptr) : *it;
  };
  auto phase = reply.find("phase");
  return Json{
      {"phase", "Rehearsal"},
      {"rehearsal", true},
      {"rehearsal_phase", phase != reply.end() && phase->is_string() ? *phase : Json("champselect")},
      {"game_name", member("game_name")},
      {"tag_line", member("tag_line")},
  };
}

rt::Task<std::optional<Json>> fetch_rehearsal_state() {
  auto session = store::load_session();
  // With no stored session no request is made.
  if (!session) co_return std::nullopt;
  auto client = net::HttpClient::make(net::service_http_client());
  if (!client) co_return std::nullopt;
  net::HttpRequest req;
  req.url = std::string(config::SERVICE_API_URL) + "?endpoint=rehearsal_active";
  req.bearer(session->token);
  req.timeout = REHEARSAL_TIMEOUT;
  req.read_body = net::ReadBody::if_200;
  auto resp = co_await client->send(std::move(req));
  if (!resp || resp->status != 200) co_return std::nullopt;
  auto reply = parse_json(resp->body);
  if (!reply) co_return std::nullopt;
  co_return rehearsal_state_from_reply(*reply);
}

}  // namespace zc::lcu
