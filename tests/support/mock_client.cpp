/*
 * A mock League client for tests: a plain-http server whose port and token go into ZOBRIN_MOCK_LCU
 * for the object's lifetime, with fixed routes set per test and a fallback that plays scripted
 * replay states. Replay state lives in a shared map behind a shared mutex, which the test thread
 * writes and the server's handler reads. The request counts are taken from the server's request
 * log. LiveGame, sign_in and replay_bytes are small fixtures used beside it.
 */
#include "support/mock_client.h"

#include "store/session.h"
#include "support/base64.h"

namespace zc::test {

// server_ is declared before env_, so its port is known when env_ builds the "port:token" value;
// reordering those members would read an unstarted server.
MockClient::MockClient(std::string token)
    : token_(std::move(token)),
      server_(Tls::off),
      env_("ZOBRIN_MOCK_LCU", std::to_string(server_.port()) + ":" + token_) {
  server_.route("/lol-replays/v1/rofls/path", Reply::json(folder_.path().string()));
  // The handler captures copies of the shared pointers, not this, so it keeps the mutex and map
  // alive for as long as it is held.
  auto m = m_;
  auto replays = replays_;
  server_.fallback([m, replays](const RecordedRequest& r) {
    static const std::string meta = "/lol-replays/v1/metadata/";
    static const std::string rofls = "/lol-replays/v1/rofls/";
    if (r.path.starts_with(meta)) {
      std::uint64_t id = std::stoull(r.path.substr(meta.size()));
      std::lock_guard lock(*m);
      auto it = replays->find(id);
      // An unknown id or an empty list answers 404; this check also keeps states.size() - 1 below
      // from wrapping.
      if (it == replays->end() || it->second.states.empty()) return Reply{404, "{}", {}};
      auto& rep = it->second;
      // The read count is clamped to the last state: for {"a","b"}, reads 0, 1 and 2 answer "a",
      // "b", "b".
      const std::string& s = rep.states[std::min(rep.reads, rep.states.size() - 1)];
      ++rep.reads;
      if (s.empty()) return Reply{404, R"({"errorCode":"RPC_ERROR"})", {}};
      return Reply::json({{"gameId", id}, {"state", s}, {"downloadProgress", 0}});
    }
    if (r.path.starts_with(rofls) && r.path.ends_with("/download")) return Reply{204, "", {}};
    return Reply{404, R"({"errorCode":"RPC_ERROR","httpStatus":404})", {}};
  });
}

std::vector<RecordedRequest> MockClient::requests_to(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path == path) out.push_back(r);
  return out;
}

std::string MockClient::expected_auth() const { return "Basic " + base64("riot:" + token_); }

void MockClient::phase(const std::string& p) {
  server_.route("/lol-gameflow/v1/gameflow-phase", Reply::json(p));
}

void MockClient::history(const std::string& puuid, const std::vector<Json>& games) {
  server_.route("/lol-match-history/v1/products/lol/" + puuid + "/matches",
                Reply::json({{"games", {{"games", Json(games)}}}}));
}

// Replacing the states of an id also resets its read count to zero.
void MockClient::replay_states(std::uint64_t game_id, std::vector<std::string> states) {
  std::lock_guard lock(*m_);
  (*replays_)[game_id] = Replay{std::move(states), 0};
}

std::filesystem::path MockClient::write_replay(const std::string& match_key, const std::string& bytes) {
  // Underscores become dashes: "EUW1_123" is written as "EUW1-123.rofl".
  std::string name = match_key;
  for (auto& c : name)
    if (c == '_') c = '-';
  auto p = folder_.path() / (name + ".rofl");
  write_text(p, bytes);
  return p;
}

// Counted from the request log, so reads of unregistered ids that got 404 count too.
std::size_t MockClient::metadata_reads(std::uint64_t game_id) const {
  return requests_to("/lol-replays/v1/metadata/" + std::to_string(game_id)).size();
}
std::size_t MockClient::download_requests(std::uint64_t game_id) const {
  return requests_to("/lol-replays/v1/rofls/" + std::to_string(game_id) + "/download").size();
}

LiveGame::LiveGame() : server_(Tls::untrusted, 2999) {}

void sign_in(const std::string& token) {
  (void)store::save_session(store::Session{token, 42, "Player", "player"});
}

std::string replay_bytes(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  // Each byte is the top byte of a linear congruential state seeded from `seed`, so the same size
  // and seed always give the same bytes; below four bytes there is no "RIOT" prefix.
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1664525u + 1013904223u;
    s[i] = static_cast<char>(x >> 24);
  }
  if (size >= 4) s.replace(0, 4, "RIOT");
  return s;
}

}  // namespace zc::test
