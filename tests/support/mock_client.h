#pragma once
// The mock League client: a plain-http server named by ZOBRIN_MOCK_LCU="port:token" for
// the scope, with helpers for the paths the commands read, the replay endpoints (state
// sequences, the download request, the folder with real files), and the game's live data
// on the fixed port 2999 (TLS with a certificate nobody trusts, as the game has).
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/temp_env.h"

namespace zc::test {

// The player the sync tests ask the mock client about.
inline constexpr const char* PLAYER_PUUID = "me-puuid";

inline constexpr const char* MOCK_LCU_TOKEN = "mock-lcu-token";

class MockClient {
 public:
  explicit MockClient(std::string token = MOCK_LCU_TOKEN);
  MockClient(const MockClient&) = delete;
  MockClient& operator=(const MockClient&) = delete;

  HttpServer& server() { return server_; }
  void route(const std::string& path, Reply r) { server_.route(path, std::move(r)); }
  void route(const std::string& path, HttpServer::Handler h) { server_.route(path, std::move(h)); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_to(const std::string& path) const;
  // The "Authorization" value every request must carry.
  std::string expected_auth() const;

  // The gameflow phase, answered as the client does: a JSON string.
  void phase(const std::string& p);
  // The match history of `puuid`: {"games": {"games": games}}.
  void history(const std::string& puuid, const std::vector<Json>& games);

  // Replays. The metadata of `game_id` answers `states` one read after another (the last
  // one repeats); an empty text answers 404.
  void replay_states(std::uint64_t game_id, std::vector<std::string> states);
  // Writes `bytes` into the replay folder as the file of `match_key`.
  std::filesystem::path write_replay(const std::string& match_key, const std::string& bytes);
  const std::filesystem::path& replay_folder() const { return folder_.path(); }
  // Requests to the metadata and download paths of `game_id`.
  std::size_t metadata_reads(std::uint64_t game_id) const;
  std::size_t download_requests(std::uint64_t game_id) const;

 private:
  std::string token_;
  HttpServer server_;
  ScopedEnv env_;
  TempDir folder_;
  struct Replay {
    std::vector<std::string> states;
    std::size_t reads = 0;
  };
  std::shared_ptr<std::mutex> m_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::map<std::uint64_t, Replay>> replays_ = std::make_shared<std::map<std::uint64_t, Replay>>();
};

// The game's Live Client Data API on 127.0.0.1:2999.
class LiveGame {
 public:
  LiveGame();
  void data(Reply r) { server_.route("/liveclientdata/allgamedata", std::move(r)); }
  HttpServer& server() { return server_; }

 private:
  HttpServer server_;
};

// A stored sign-in for the scope's data folder.
void sign_in(const std::string& token = "session-token");

// A replay file's bytes: "RIOT" and `size - 4` bytes of a fixed pattern.
std::string replay_bytes(std::size_t size, unsigned seed = 1);

}  // namespace zc::test
