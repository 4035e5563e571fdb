// A stand-in for the real League client, found as the real one is: started under the name
// LeagueClientUx with "--app-port=" and "--remoting-auth-token=" on its command line. It
// serves the client's API over HTTPS with a self-signed RSA-2048 certificate made at start
// (plain http with --standin-plain, for the mock path), and the game's live data on
// 127.0.0.1:2999 over HTTPS, as the game does. It logs each connection, handshake (full or
// resumed) and request, one line each, prefixed "client " or "live ", and lives until its
// standard input ends.
//
//   LeagueClientUx --app-port=PORT --remoting-auth-token=TOKEN [--standin-phase=PHASE]
//     [--standin-plain] [--standin-no-tickets] [--standin-live-port=PORT (0: none)]
//     [--standin-log=FILE]
// PHASE: the gameflow phase (Lobby by default); in ChampSelect the session is a captured
// one, in InProgress the live data is a captured game.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"
#include "lcu/client.h"
#include "lcu/discovery.h"
#include "support/http_server.h"
#include "support/temp_env.h"
#include "support/test_ca.h"

namespace {

using zc::Json;
using zc::test::Reply;

std::optional<std::string> option(int argc, char** argv, std::string_view key) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.substr(0, key.size()) == key) return std::string(a.substr(key.size()));
  }
  return std::nullopt;
}

bool flag(int argc, char** argv, std::string_view name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == name) return true;
  return false;
}

class Log {
 public:
  explicit Log(const std::optional<std::string>& path) {
    if (path) file_ = std::fopen(path->c_str(), "a");
  }
  void line(const std::string& text) {
    std::lock_guard lock(m_);
    if (!file_) return;
    std::fprintf(file_, "%s\n", text.c_str());
    std::fflush(file_);
  }

 private:
  std::mutex m_;
  std::FILE* file_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  auto port_text = option(argc, argv, "--app-port=");
  auto token = option(argc, argv, "--remoting-auth-token=");
  if (!port_text || !token) {
    std::fprintf(stderr, "usage: LeagueClientUx --app-port=PORT --remoting-auth-token=TOKEN ...\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(port_text->c_str()));
  const std::string phase = option(argc, argv, "--standin-phase=").value_or("Lobby");
  const bool plain = flag(argc, argv, "--standin-plain");
  const bool tickets = !flag(argc, argv, "--standin-no-tickets");
  const auto live_port = static_cast<std::uint16_t>(std::atoi(option(argc, argv, "--standin-live-port=").value_or("2999").c_str()));
  Log log(option(argc, argv, "--standin-log="));

  zc::test::ServerTls tls{zc::test::Tls::untrusted, tickets, {}, {}};
  auto own = zc::test::self_signed_rsa2048();
  tls.cert_pem = own.cert_pem;
  tls.key_pem = own.key_pem;
  std::unique_ptr<zc::test::HttpServer> client =
      plain ? std::make_unique<zc::test::HttpServer>(zc::test::Tls::off, port)
            : std::make_unique<zc::test::HttpServer>(tls, port);
  client->on_event([&log](const std::string& l) { log.line("client " + l); });

  const std::string auth = zc::lcu::lcu_auth_header(zc::lcu::LcuCredentials{*token, port});
  auto authorised = [auth](zc::test::HttpServer::Handler h) {
    return [auth, h](const zc::test::RecordedRequest& r) {
      if (r.header("Authorization") != auth) return Reply::json({{"httpStatus", 401}, {"message", "Unauthorized"}}, 401);
      return h(r);
    };
  };
  auto fixed = [](Reply r) { return [r](const zc::test::RecordedRequest&) { return r; }; };
  client->route("/lol-gameflow/v1/gameflow-phase", authorised(fixed(Reply::json(phase))));
  if (phase == "ChampSelect") {
    client->route("/lol-champ-select/v1/session",
                  authorised(fixed(Reply{200, zc::test::fixture("lcu/cs-2024-01-12T184815.200.json"),
                                         {{"Content-Type", "application/json"}}})));
  } else {
    client->route("/lol-champ-select/v1/session",
                  authorised(fixed(Reply::json({{"errorCode", "RPC_ERROR"}, {"httpStatus", 404},
                                                {"message", "No active delegate"}}, 404))));
  }
  client->route("/lol-summoner/v1/current-summoner",
                authorised(fixed(Reply::json({{"puuid", "standin-puuid"}, {"gameName", "Stand In"},
                                              {"tagLine", "EUW"}, {"summonerLevel", 231}}))));
  client->route("/lol-chat/v1/me", authorised(fixed(Reply::json({{"gameName", "Stand In"}, {"gameTag", "EUW"}}))));

  std::unique_ptr<zc::test::HttpServer> live;
  if (live_port != 0) {
    live = std::make_unique<zc::test::HttpServer>(tls, live_port);
    live->on_event([&log](const std::string& l) { log.line("live " + l); });
    if (phase == "InProgress") {
      live->route("/liveclientdata/allgamedata",
                  Reply{200, zc::test::fixture("lcu/allgamedata-ranked_00.json"), {{"Content-Type", "application/json"}}});
    }
  }
  log.line("ready");

  char c;
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    return 0;
  }
}
