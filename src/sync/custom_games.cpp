/*
 * Runs the custom-games sync against the local client and the web service. sync_custom_games reads
 * the player's recent match history and filters it with scan_candidates. It posts the candidates'
 * MatchKeys with a summary of what was seen to "games_wanted". For each key the service wants, it
 * reads the full game record from the client, fills in missing player names from the summoner
 * endpoint, and posts the record with the champion aliases to "game_seen". Every client read goes
 * through client_read, which turns any failure into none, so a missing record or summary skips
 * that piece without failing the pass.
 */
#include "sync/custom_games.h"


#include "lcu/client.h"
#include "lcu/text.h"
#include "net/http.h"
#include "text/utf8.h"
#include "store/log.h"
#include "sync/candidates.h"
#include "sync/commands.h"
#include "sync/service.h"

namespace zc::sync {

namespace {

// A GET of the local client on a fresh client; none when it cannot be built, fails,
// times out, answers other than 200 or with a body that is not JSON.
rt::Task<std::optional<Json>> client_read(const lcu::LcuCredentials& creds, std::string path) {
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (!client) co_return std::nullopt;
  net::HttpRequest req;
  req.url = lcu::lcu_base_url(creds) + path;
  req.header("Authorization", lcu::lcu_auth_header(creds));
  req.timeout = lcu::LCU_READ_TIMEOUT;
  req.read_body = net::ReadBody::if_200;  // another status answers without the body
  auto resp = co_await client->send(std::move(req));
  // A transport error and any status but 200 both give none, so callers cannot tell them apart.
  if (!resp || resp->status != 200) co_return std::nullopt;
  auto v = parse_json(resp->body);
  if (!v) co_return std::nullopt;
  co_return std::move(*v);
}

bool has_named_puuid(const Json& player) {
  auto p = player.find("puuid");
  // A present but empty puuid counts as unnamed, the same as a missing or non-string one; the
  // caller has already checked that player is an object.
  return p != player.end() && p->is_string() && !p->get_ref<const std::string&>().empty();
}

}  // namespace

std::vector<std::uint64_t> unnamed_summoner_ids(const Json& record) {
  std::vector<std::uint64_t> ids;
  if (!record.is_object()) return ids;
  auto pis = record.find("participantIdentities");
  if (pis == record.end() || !pis->is_array()) return ids;
  for (const auto& pi : *pis) {
    if (!pi.is_object()) continue;
    auto player = pi.find("player");
    if (player == pi.end() || !player->is_object() || has_named_puuid(*player)) continue;
    // A player without a summoner id reads as 0 and is left out, since there is nothing to look
    // up.
    auto id = json_u64(*player, "summonerId").value_or(0);
    if (id != 0) ids.push_back(id);
  }
  return ids;
}

std::string encoded_id_list(const std::vector<std::uint64_t>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(ids[i]);
  }
  text += "]";
  return percent_encode(text);
}

void fill_names_from(Json& record, const Json& summoners) {
  if (!record.is_object() || !summoners.is_array()) return;
  auto pis = record.find("participantIdentities");
  if (pis == record.end() || !pis->is_array()) return;
  for (auto& pi : *pis) {
    if (!pi.is_object()) continue;
    auto player = pi.find("player");
    if (player == pi.end() || !player->is_object()) continue;
    // A player with no summoner id gets 0 here. The first summoner record whose id matches is the
    // one used.
    const auto id = json_u64(*player, "summonerId").value_or(0);
    const Json* match = nullptr;
    for (const auto& s : summoners) {
      auto sid = json_u64(s, "summonerId");
      if (s.is_object() && sid && *sid == id) { match = &s; break; }
    }
    if (!match) continue;
    for (const char* key : {"puuid", "gameName", "tagLine", "displayName"}) {
      auto from = match->find(key);
      if (from == match->end()) continue;
      auto mine = player->find(key);
      // The player's own non-empty string is kept; otherwise the summoner's value replaces it,
      // whatever that value's type.
      bool keep = mine != player->end() && mine->is_string() && !mine->get_ref<const std::string&>().empty();
      if (!keep) (*player)[key] = *from;
    }
  }
}

rt::Task<void> fill_missing_names(const lcu::LcuCredentials& creds, Json& record) {
  auto ids = unnamed_summoner_ids(record);
  if (ids.empty()) co_return;
  auto summoners = co_await client_read(creds, "/lol-summoner/v2/summoners?ids=" + encoded_id_list(ids));
  if (!summoners || !summoners->is_array()) co_return;
  fill_names_from(record, *summoners);
}

Json champion_aliases(const Json& summary) {
  Json out = Json::object();
  if (!summary.is_array()) return out;
  for (const auto& e : summary) {
    if (!e.is_object()) continue;
    auto id = json_i64(e, "id").value_or(-1);
    auto a = e.find("alias");
    std::string alias = a != e.end() && a->is_string() ? a->get<std::string>() : "";
    // An entry {"id": 1, "alias": "A"} becomes "1": "A". Ids below 1 and empty aliases are
    // dropped, and a repeated id keeps the last alias.
    if (id < 1 || alias.empty()) continue;
    out[std::to_string(id)] = alias;
  }
  return out;
}

rt::Task<Result<std::uint32_t>> sync_custom_games(std::string puuid) {
  auto token = co_await run_token();
  if (!token) co_return Error{token.error()};
  auto creds = lcu::lcu_credentials();
  // Without client credentials or a puuid the pass answers 0 games rather than an error, but only
  // after the token has been obtained.
  if (!creds || puuid.empty()) co_return 0u;

  std::vector<Json> history;
  if (auto h = co_await lcu::fetch_match_history(*creds, puuid, HISTORY_GAMES)) {
    history = std::move(*h);
  } else {
    // A failed history read goes on with an empty history, so the service still hears that zero
    // games were seen.
    store::log_line("custom games: the client gave no history: " + h.error());
  }
  Json queues = Json::array();
  // Holds one queue id per history entry, at most HISTORY_GAMES of them, with -1 where an entry
  // has none.
  for (std::size_t i = 0; i < history.size() && i < HISTORY_GAMES; ++i) queues.push_back(queue_id_of(history[i]));
  auto candidates = scan_candidates(history, GAMES_SYNC_QUEUE_IDS, now_unix_ms());

  auto client = net::HttpClient::make(net::service_http_client(GAMES_SYNC_TIMEOUT));
  if (!client) co_return Error{client.error()};
  Json ids = Json::array();
  for (const auto& c : candidates) ids.push_back(c.match_key);
  net::HttpRequest ask;
  ask.method = "POST";
  ask.url = service_url("games_wanted");
  ask.bearer(*token);
  ask.json_body(write_compact(Json{{"ids", std::move(ids)},
                                   {"seen", {{"games", history.size()}, {"queues", std::move(queues)}}}}));
  ask.read_body = net::ReadBody::if_200;
  auto resp = co_await client->send(std::move(ask));
  // The ask goes out even when there are no candidates, so the "seen" summary always reaches the
  // service. Only a transport failure is an error here.
  if (!resp) co_return Error{resp.error()};
  if (candidates.empty()) {
    store::log_line("custom games: none in the client's last " + std::to_string(history.size()) + " games");
    co_return 0u;
  }
  // A non-200 answer ends the pass with 0 and no error, while a 200 whose body is not JSON is an
  // error.
  if (resp->status != 200) co_return 0u;
  auto reply = parse_json(resp->body);
  if (!reply) co_return Error{reply.error()};
  auto wanted = wanted_keys(*reply);
  store::log_line("custom games in the client: " + std::to_string(candidates.size()) +
                  ", wanted: " + std::to_string(wanted.size()));
  if (wanted.empty()) co_return 0u;

  Json aliases = Json::object();
  // Without the champion summary the games are still sent, with an empty alias object.
  if (auto summary = co_await client_read(*creds, "/lol-game-data/assets/v1/champion-summary.json"))
    aliases = champion_aliases(*summary);

  std::uint32_t count = 0;
  for (const auto& c : candidates) {
    if (!is_wanted(wanted, c.match_key)) continue;
    auto record = co_await client_read(*creds, "/lol-match-history/v1/games/" + std::to_string(c.game_id));
    // A game the client cannot give is logged and skipped, and the remaining candidates are still
    // sent.
    if (!record) {
      store::log_line("custom game " + c.match_key + ": the client gave no game");
      continue;
    }
    co_await fill_missing_names(*creds, *record);
    net::HttpRequest post;
    post.method = "POST";
    post.url = service_url("game_seen");
    post.bearer(*token);
    // aliases is copied into every post, while the record is moved since it is not used again.
    post.json_body(write_compact(Json{{"champions", aliases}, {"game", std::move(*record)}}));
    auto sent = co_await client->send(std::move(post));
    if (!sent) {
      store::log_line("custom game " + c.match_key + " not sent: " + sent.error());
    } else if (sent->status == 200) {
      ++count;
      store::log_line("custom game sent: " + c.match_key);
    } else {
      std::string text = text::utf8_lossy(sent->body);
      store::log_line("custom game " + c.match_key + " refused: " + std::to_string(sent->status) + " " +
                      std::string(lcu::first_chars(text, REFUSAL_BODY_CHARS)));
    }
  }
  co_return count;
}

rt::Task<Result<Json>> games_sync(std::string puuid) {
  auto r = co_await sync_custom_games(std::move(puuid));
  if (!r) co_return Error{r.error()};
  co_return Json(*r);
}

}  // namespace zc::sync
