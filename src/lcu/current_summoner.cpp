/*
 * Answers get_current_summoner with the signed-in player's puuid, name parts and level, read from
 * the local client in two requests on one HTTP client: the summoner first, then the chat identity.
 * The summoner read decides success. A missing client, a transport failure or a body that is not
 * JSON is an error, and a status other than 200, a reply that is not an object, or a puuid that is
 * missing, not a string or empty gives "Could not detect summoner". The chat read only adds names:
 * a status other than 200 leaves them empty, though its transport failure or a body that is not
 * JSON still fails the command.
 */
#include "lcu/current_summoner.h"

#include <cstdint>
#include <string>

#include "lcu/client.h"
#include "lcu/client_command_limits.h"
#include "lcu/discovery.h"
#include "net/http.h"

namespace zc::lcu {

namespace {

constexpr const char* NO_SUMMONER_TEXT = "Could not detect summoner";

// The text of `primary` when present (a non-string gives empty); only when it is missing
// the text of `fallback` the same way.
std::string name_member(const Json& reply, const char* primary, const char* fallback) {
  if (!reply.is_object()) return "";
  for (const char* key : {primary, fallback}) {
    auto it = reply.find(key);
    if (it != reply.end()) return it->is_string() ? it->get<std::string>() : "";
  }
  return "";
}

std::uint64_t summoner_level(const Json& reply) {
  // Only called after the summoner reply is known to be an object.
  auto it = reply.find("summonerLevel");
  if (it == reply.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // A non-negative signed integer converts as is, so 30 gives 30, while -1 falls through to 0.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
  return 0;  // negative, with a fraction or exponent, or not a number
}

}  // namespace

rt::Task<Result<Json>> get_current_summoner() {
  auto creds = lcu_credentials();
  if (!creds) co_return Error{LCU_NOT_RUNNING};
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (!client) co_return Error{client.error()};
  const std::string base = lcu_base_url(*creds);
  // Captures base and creds by reference; both outlive every request, because each request is
  // built and sent inside this coroutine.
  auto get = [&](const char* path) {
    net::HttpRequest req;
    req.url = base + path;
    req.header("Authorization", lcu_auth_header(*creds));
    req.timeout = CLIENT_COMMAND_READ_TIMEOUT;
    req.read_body = net::ReadBody::if_200;  // another status answers without the body
    return req;
  };

  auto me = co_await client->send(get("/lol-summoner/v1/current-summoner"));
  if (!me) co_return Error{me.error()};
  if (me->status != 200) co_return Error{NO_SUMMONER_TEXT};
  auto summoner = parse_json(me->body);
  if (!summoner) co_return Error{summoner.error()};
  if (!summoner->is_object()) co_return Error{NO_SUMMONER_TEXT};
  auto puuid = summoner->find("puuid");
  if (puuid == summoner->end() || !puuid->is_string() || puuid->get_ref<const std::string&>().empty())
    co_return Error{NO_SUMMONER_TEXT};

  std::string game_name, tag_line;
  auto chat = co_await client->send(get("/lol-chat/v1/me"));
  if (!chat) co_return Error{chat.error()};
  // A status other than 200 from chat leaves both names empty instead of failing.
  if (chat->status == 200) {
    auto reply = parse_json(chat->body);
    if (!reply) co_return Error{reply.error()};
    game_name = name_member(*reply, "gameName", "game_name");
    tag_line = name_member(*reply, "gameTag", "game_tag");
  }
  // Written with keys in ascending order whatever the order here, and the level is 0 when the
  // client gives none.
  co_return Json{{"puuid", *puuid},
                 {"game_name", game_name},
                 {"tag_line", tag_line},
                 {"summoner_level", summoner_level(*summoner)}};
}

}  // namespace zc::lcu
