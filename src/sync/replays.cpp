/*
 * Runs one replays pass. It takes candidates from the client's recent match history and asks the
 * service which match keys it wants. For at most REPLAYS_PER_RUN of those, it waits until the
 * client has the replay file and then uploads it from the client's replay folder. The wait polls
 * the replay's metadata state, using a pause and a give-up time held in two atomics so tests can
 * shorten both before a pass. When a wait ends in a state that has a reason, the service gets a
 * note instead. Any failure before the uploads gives either an error or a count of 0.
 */
#include "sync/replays.h"

#include <atomic>
#include <filesystem>

#include "lcu/client.h"
#include "net/http.h"
#include "store/log.h"
#include "sync/commands.h"
#include "sync/replay_upload.h"
#include "sync/service.h"

namespace zc::sync {

namespace {

// These are millisecond counts, atomic so that setting and reading them from different threads is
// well defined; REPLAY_POLL_SECS converts to 3000 and REPLAY_WAIT_SECS to 90000.
std::atomic<std::int64_t> g_pause_ms{std::chrono::milliseconds(REPLAY_POLL_SECS).count()};
std::atomic<std::int64_t> g_wait_ms{std::chrono::milliseconds(REPLAY_WAIT_SECS).count()};

// These states cannot turn into watch, so wait_for_replay returns as soon as a poll sees one
// instead of waiting out the full time.
bool is_terminal(const std::string& s) {
  return s == "lost" || s == "incompatible" || s == "missingMetadata" || s == "error";
}

// The replay's state: the metadata's non-empty "state" text; empty for anything else.
rt::Task<std::string> replay_state(const lcu::LcuCredentials& creds, std::uint64_t game_id) {
  auto meta = co_await lcu::fetch_replay_metadata(creds, game_id);
  // A failed fetch and an absent metadata body both read as no state, which wait_for_replay treats
  // like a replay not yet downloaded and answers by asking for the download.
  if (!meta || !meta->has_value()) co_return std::string();
  const Json& m = **meta;
  if (!m.is_object()) co_return std::string();
  auto s = m.find("state");
  if (s == m.end() || !s->is_string()) co_return std::string();
  co_return s->get<std::string>();
}

// Builds a request to the client's API at `path`, with the credentials' auth header and the client
// read timeout; callers change the method and body as needed.
net::HttpRequest client_request(const lcu::LcuCredentials& creds, std::string path) {
  net::HttpRequest req;
  req.url = lcu::lcu_base_url(creds) + path;
  req.header("Authorization", lcu::lcu_auth_header(creds));
  req.timeout = lcu::LCU_READ_TIMEOUT;
  req.read_body = net::ReadBody::if_200;  // another status answers without the body
  return req;
}

// The client's replay folder, or none.
rt::Task<std::optional<std::string>> replay_folder(const lcu::LcuCredentials& creds) {
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (!client) co_return std::nullopt;
  auto resp = co_await client->send(client_request(creds, "/lol-replays/v1/rofls/path"));
  // Any status other than 200 means no folder, and so does a 200 whose body is not a JSON string.
  if (!resp || resp->status != 200) co_return std::nullopt;
  auto v = parse_json(resp->body);
  if (!v || !v->is_string()) co_return std::nullopt;
  co_return v->get<std::string>();
}

rt::Task<void> ask_download(const lcu::LcuCredentials& creds, std::uint64_t game_id) {
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (!client) co_return;
  auto req = client_request(creds, "/lol-replays/v1/rofls/" + std::to_string(game_id) + "/download");
  req.method = "POST";
  req.json_body(write_compact(Json{{"componentType", "replay-button_match-history"}}));
  // The reply is never read, because the download is only started here; wait_for_replay learns its
  // progress by polling the state.
  req.read_body = net::ReadBody::never;
  (void)co_await client->send(std::move(req));  // the outcome does not matter
}

}  // namespace

ReplayPollTiming replay_poll_timing() {
  return {std::chrono::milliseconds(g_pause_ms.load()), std::chrono::milliseconds(g_wait_ms.load())};
}

void set_replay_poll_timing_for_tests(ReplayPollTiming t) {
  g_pause_ms = t.pause.count();
  g_wait_ms = t.wait.count();
}

// lost and missingMetadata share one reason, while error and any other state give empty, so no
// note is sent for them.
std::string replay_note_reason(const std::string& state) {
  if (state == "lost" || state == "missingMetadata") return "lost";
  if (state == "incompatible") return "the patch has moved on";
  return "";
}

rt::Task<ReplayWait> wait_for_replay(const lcu::LcuCredentials& creds, std::uint64_t game_id) {
  // The timing is read once, so a change made during the wait only affects later waits.
  const auto timing = replay_poll_timing();
  std::string state = co_await replay_state(creds, game_id);
  if (state.empty() || state == "download" || state == "checking") co_await ask_download(creds, game_id);
  std::chrono::milliseconds waited{0};
  // With the shipped timing, the state is read once before the loop and at most 30 times in it:
  // waited goes 3000, 6000 … 90000 ms, and the top check returns not ready at 90000 unless some
  // read has shown watch or a terminal state first.
  for (;;) {
    if (state == "watch") co_return ReplayWait{true, state};
    if (waited >= timing.wait) co_return ReplayWait{false, state};
    co_await rt::sleep(timing.pause);
    waited += timing.pause;
    state = co_await replay_state(creds, game_id);
    if (is_terminal(state)) co_return ReplayWait{false, state};
  }
}

rt::Task<Result<std::uint32_t>> sync_replays(std::string puuid, bool enabled) {
  // A disabled sync or an empty player id counts as 0 uploads, not an error; a missing token is an
  // error, while a client that is not running is again 0.
  if (!enabled || puuid.empty()) co_return 0u;
  auto token = co_await run_token();
  if (!token) co_return Error{token.error()};
  auto creds = lcu::lcu_credentials();
  if (!creds) co_return 0u;

  std::vector<Json> history;
  // A failed history fetch is not an error: the pass goes on with an empty history.
  if (auto h = co_await lcu::fetch_match_history(*creds, puuid, HISTORY_GAMES)) history = std::move(*h);
  auto candidates = scan_candidates(history, {0}, now_unix_ms());
  if (candidates.empty()) co_return 0u;

  auto client = net::HttpClient::make(net::service_http_client(REPLAYS_SYNC_TIMEOUT));
  if (!client) co_return Error{client.error()};
  Json ids = Json::array();
  for (const auto& c : candidates) ids.push_back(c.match_key);
  net::HttpRequest ask;
  ask.method = "POST";
  ask.url = service_url("replay_wanted");
  ask.bearer(*token);
  ask.json_body(write_compact(Json{{"ids", std::move(ids)}}));
  ask.read_body = net::ReadBody::if_200;
  auto resp = co_await client->send(std::move(ask));
  if (!resp) co_return Error{resp.error()};
  // A non-200 answer from the service ends the pass with 0, while a transport failure or an
  // unparsable 200 body is returned as an error.
  if (resp->status != 200) co_return 0u;
  auto reply = parse_json(resp->body);
  if (!reply) co_return Error{reply.error()};
  auto wanted = wanted_keys(*reply);
  if (wanted.empty()) co_return 0u;

  auto folder = co_await replay_folder(*creds);
  if (!folder) {
    store::log_line("replays: the client named no replay folder");
    co_return 0u;
  }

  // count is the result: the uploads whose every part was accepted. taken counts the wanted
  // candidates tried, including those never ready, so a pass makes at most 2 waits of up to 90 s
  // each.
  std::uint32_t count = 0, taken = 0;
  for (const auto& c : candidates) {
    if (!is_wanted(wanted, c.match_key)) continue;
    if (taken == REPLAYS_PER_RUN) break;
    ++taken;
    auto wait = co_await wait_for_replay(*creds, c.game_id);
    if (!wait.ready) {
      store::log_line("replay " + c.match_key + ": the client has none (" +
                      (wait.last_state.empty() ? std::string("no answer") : wait.last_state) + ")");
      // The log line is always written; a note also goes to the service only when
      // replay_note_reason gives a reason.
      if (auto reason = replay_note_reason(wait.last_state); !reason.empty()) {
        net::HttpRequest note;
        note.method = "POST";
        note.url = service_url("replay_note");
        note.bearer(*token);
        note.json_body(write_compact(
            Json{{"match_id", c.match_key}, {"note", "The client has no replay: " + reason}}));
        note.read_body = net::ReadBody::never;
        (void)co_await client->send(std::move(note));  // its outcome does not matter
      }
      continue;
    }
    // The file name comes from the match key, for example "AB1_987" gives "AB1-987.rofl", inside
    // the folder the client reported.
    auto path = std::filesystem::path(*folder) / rofl_file_name(c.match_key);
    if (co_await upload_replay(*client, *token, c.match_key, path)) ++count;
  }
  co_return count;
}

// Runs the same pass and returns its count as a JSON number, for callers that answer in JSON;
// errors pass through unchanged.
rt::Task<Result<Json>> replays_sync(std::string puuid, bool enabled) {
  auto r = co_await sync_replays(std::move(puuid), enabled);
  if (!r) co_return Error{r.error()};
  co_return Json(*r);
}

}  // namespace zc::sync
