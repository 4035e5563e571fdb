// The local client over HTTPS as users meet it: the stand-in client found through the
// process table (no ZOBRIN_MOCK_LCU), its API and the live data over TLS with self-signed
// certificates. Each command opens a connection of its own and closes it at its end; a
// later command resumes the TLS session of an earlier one where the server issues tickets,
// and everything works the same where it does not. Then the HTTPS requests themselves
// against the test server: what goes over the wire, statuses, time-outs and failures.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "lcu/discovery.h"
#include "net/http.h"
#include "support/call_command.h"
#include "support/discovery_clock.h"
#include "support/http_calls.h"
#include "support/http_server.h"
#include "support/lcu_standin.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;
using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;

// The connection numbers of `events`, in order.
std::vector<std::size_t> connections_of(const std::vector<StandInEvent>& events) {
  std::vector<std::size_t> out;
  for (const auto& e : events) out.push_back(e.connection);
  return out;
}

std::vector<std::string> handshake_kinds(const LcuStandIn& s, const std::string& server) {
  std::vector<std::string> out;
  for (const auto& e : s.events(server, "handshake")) out.push_back(e.rest);
  return out;
}

struct LcuHttps : ::testing::Test {
  TempAppData appdata;  // signed out: no rehearsal call to the web service
  ScopedEnv no_mock{lcu::MOCK_LCU_VAR, std::nullopt};
  // Discovery's time moves only here: a command's calls share one scan, and a stand-in
  // started later is found once the cache of the last one has aged.
  DiscoveryClock clock;
  void forget_found_client() { DiscoveryClock::advance(1s); }
};

TEST_F(LcuHttps, EachCommandHasItsOwnConnectionAndResumesTheLastSession) {
  struct Case {
    const char* phase;
    const char* command;
    const char* answer_start;   // the first bytes of the answer
    std::size_t client_requests;  // per call, all on that call's one connection
    bool reads_live;
  };
  const Case cases[] = {
      {"Lobby", "get_game_state", R"({"detail":null,"phase":"Lobby"})", 1, false},
      {"ChampSelect", "get_game_state", R"({"champ_select_phase":")", 2, false},
      {"InProgress", "get_game_state", R"({"data":{"activePlayer")", 1, true},
      {"Lobby", "get_current_summoner", R"({"game_name":"Stand In")", 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + " " + c.command);
    forget_found_client();
    LcuStandIn standin({c.phase});
    for (int call = 0; call < 2; ++call) {
      auto a = call_command(c.command);
      ASSERT_TRUE(a.ok) << a.text;
      EXPECT_EQ(a.text.rfind(c.answer_start, 0), 0u) << a.text.substr(0, 200);
    }
    // Found through the process table: the stand-in's own port and token.
    auto requests = standin.events("client", "request");
    ASSERT_EQ(requests.size(), 2 * c.client_requests);
    std::vector<std::size_t> expected(c.client_requests, 1);
    expected.resize(2 * c.client_requests, 2);
    EXPECT_EQ(connections_of(requests), expected);
    EXPECT_EQ(handshake_kinds(standin, "client"), (std::vector<std::string>{"full", "resumed"}));
    if (c.reads_live) {
      // The live data's port has its own session: its first handshake is a full one.
      EXPECT_EQ(handshake_kinds(standin, "live"), (std::vector<std::string>{"full", "resumed"}));
      EXPECT_EQ(standin.events("live", "open").size(), 2u);
    }
    // Never pooled: each command's connection is closed once it has answered.
    EXPECT_TRUE(standin.wait_all_closed("client", 15s));
    EXPECT_TRUE(standin.wait_all_closed("live", 15s));
  }
}

TEST_F(LcuHttps, AServerThatIssuesNoTicketsGetsFullHandshakesAndTheSameAnswers) {
  for (const char* phase : {"ChampSelect", "InProgress"}) {
    SCOPED_TRACE(phase);
    forget_found_client();
    StandInOptions no_tickets{phase};
    no_tickets.tickets = false;
    LcuStandIn standin(no_tickets);
    std::string first;
    for (int call = 0; call < 3; ++call) {
      auto a = call_command("get_game_state");
      ASSERT_TRUE(a.ok) << a.text;
      ASSERT_EQ(a.text.find("\"detail\""), std::string::npos) << a.text.substr(0, 200);
      if (call == 0) first = a.text;
      EXPECT_EQ(a.text, first);
    }
    EXPECT_EQ(handshake_kinds(standin, "client"), (std::vector<std::string>(3, "full")));
    EXPECT_EQ(standin.events("client", "open").size(), 3u);
    if (std::string(phase) == "InProgress") {
      EXPECT_EQ(handshake_kinds(standin, "live"), (std::vector<std::string>(3, "full")));
    }
  }
}

TEST_F(LcuHttps, AClientRestartedOnTheSamePortRefusesTheOldSessionAndStillAnswers) {
  // The new client has new ticket keys: the session kept from the old one is offered,
  // refused, and a full handshake follows.
  StandInOptions lobby{"Lobby"};
  lobby.live = false;
  std::optional<LcuStandIn> standin(std::in_place, lobby);
  ASSERT_TRUE(call_command("get_game_state").ok);
  ASSERT_TRUE(call_command("get_game_state").ok);
  EXPECT_EQ(handshake_kinds(*standin, "client"), (std::vector<std::string>{"full", "resumed"}));
  StandInOptions champ_select{"ChampSelect"};
  champ_select.live = false;
  champ_select.port = standin->port();
  standin.reset();
  forget_found_client();
  LcuStandIn again(champ_select);
  for (int call = 0; call < 2; ++call) {
    auto a = call_command("get_game_state");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text.rfind(R"({"champ_select_phase":")", 0), 0u) << a.text.substr(0, 200);
  }
  EXPECT_EQ(handshake_kinds(again, "client"), (std::vector<std::string>{"full", "resumed"}));
}

// --- the requests themselves, against the test server over TLS ---

std::vector<std::size_t> connections_of_requests(const std::vector<RecordedRequest>& log) {
  std::vector<std::size_t> out;
  for (const auto& r : log) out.push_back(r.connection);
  return out;
}

TEST(LocalHttps, AnswersAndWhatGoesOverTheWire) {
  HttpServer server(Tls::untrusted);
  server.route("/ok", Reply{200, "hello", {{"X-One", "1"}}});
  server.route("/err", Reply{500, "boom", {}});
  server.route("/chunked", [](const RecordedRequest&) {
    return Reply{200, std::string(300000, 'c'), {{"Transfer-Encoding", "chunked"}}};
  });
  struct Case {
    std::string method, path;
    net::ReadBody read;
    long status;
    std::string body;
  } cases[] = {
      {"GET", "/ok?a=1&b=x%20y", net::ReadBody::always, 200, "hello"},
      {"GET", "/err", net::ReadBody::always, 500, "boom"},
      {"GET", "/err", net::ReadBody::if_200, 500, ""},
      {"GET", "/ok", net::ReadBody::never, 200, ""},
      {"GET", "/none", net::ReadBody::if_200, 404, ""},
      {"POST", "/ok", net::ReadBody::always, 200, "hello"},
  };
  auto client = make_client(net::lcu_http_client());
  for (const auto& tc : cases) {
    HttpRequest r = get_request(server.base_url() + tc.path);
    r.method = tc.method;
    r.read_body = tc.read;
    r.header("Authorization", "Basic cmlvdDpzZWNyZXQ=").header("X-Empty", "");
    if (tc.method == "POST") r.json_body("{\"a\":1}");
    auto resp = send_request(client, r);
    ASSERT_TRUE(resp) << tc.method << " " << tc.path << ": " << resp.error();
    EXPECT_EQ(resp->status, tc.status) << tc.path;
    EXPECT_EQ(resp->body, tc.body) << tc.path;
  }
  auto big = send_request(client, get_request(server.base_url() + "/chunked"));
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(big->body, std::string(300000, 'c'));

  auto log = server.requests();
  ASSERT_EQ(log.size(), std::size(cases) + 1);
  EXPECT_EQ(log[0].target, "/ok?a=1&b=x%20y");
  EXPECT_EQ(log[0].header("Authorization"), "Basic cmlvdDpzZWNyZXQ=");
  EXPECT_EQ(log[0].header("X-Empty"), "");
  EXPECT_EQ(log[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(log[5].body, "{\"a\":1}");
  EXPECT_EQ(log[5].header("Content-Type"), "application/json");
  for (const auto& r : log) {
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);
    EXPECT_EQ(r.header("Expect"), std::nullopt);
  }
  // One connection while the answers are read whole; an answer left unread ends its own
  // ("/err" with if_200, "/ok" with never, "/none" with if_200).
  EXPECT_EQ(connections_of_requests(log), (std::vector<std::size_t>{1, 1, 1, 2, 3, 4, 4}));
}

TEST(LocalHttps, FailuresAndTimeOutsAreErrorsInLibcurlsWords) {
  HttpServer server(Tls::untrusted);
  Reply hang{200, "late", {}};
  hang.delay = 1h;
  server.route("/hang", hang);
  Reply drop;
  drop.drop = true;
  server.route("/drop", drop);
  server.route("/huge", [](const RecordedRequest&) { return Reply{200, std::string(net::MAX_RESPONSE_BODY + 1, 'x'), {}}; });
  std::uint16_t closed_port;
  {
    HttpServer gone(Tls::untrusted);
    closed_port = gone.port();
  }
  struct Case {
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    std::string header_value;
    std::string error_part;
  } cases[] = {
      {server.base_url() + "/hang", 200ms, "", "Operation timed out after "},
      {server.base_url() + "/drop", std::nullopt, "", "Empty reply from server"},
      {server.base_url() + "/huge", std::nullopt, "", net::BODY_TOO_LARGE_TEXT},
      {"https://127.0.0.1:" + std::to_string(closed_port) + "/x", std::nullopt, "", "Couldn't connect to server"},
      {server.base_url() + "/x", std::nullopt, "a\r\nInjected: 1", "Request not sent: the value of header X-Bad"},
  };
  for (const auto& tc : cases) {
    auto client = make_client(net::lcu_http_client());
    HttpRequest r = get_request(tc.url);
    r.timeout = tc.timeout;
    if (!tc.header_value.empty()) r.header("X-Bad", tc.header_value);
    auto resp = send_request(client, r);
    ASSERT_FALSE(resp) << tc.url;
    EXPECT_NE(resp.error().find(tc.error_part), std::string::npos) << resp.error();
  }
  EXPECT_EQ(server.requests().size(), 3u);  // the refused header never went out
  // The abandoned requests' connections go away.
  EXPECT_TRUE(wait_for([&] { return server.open_connections() == 0; })) << server.open_connections();
}

TEST(LocalHttps, ConnectionsAreReusedWithinOneClientOnlyAndClosedWithIt) {
  HttpServer server(Tls::untrusted);
  server.route("/r", Reply{200, "r", {}});
  server.route("/bye", Reply{200, "bye", {}});
  {
    auto a = make_client(net::lcu_http_client());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_request(a, get_request(server.base_url() + "/r")));
    auto b = make_client(net::lcu_http_client());
    ASSERT_TRUE(send_request(b, get_request(server.base_url() + "/r")));
    // An answer that ends its connection ("Connection: close", asked for here): the next
    // request opens another.
    auto bye = get_request(server.base_url() + "/bye");
    bye.header("Connection", "close");
    ASSERT_TRUE(send_request(a, bye));
    auto after = send_request(a, get_request(server.base_url() + "/r"));
    ASSERT_TRUE(after) << after.error();
  }
  auto log = server.requests();
  ASSERT_EQ(log.size(), 6u);
  for (std::size_t i : {1, 2, 4}) EXPECT_EQ(log[i].connection, log[0].connection);
  EXPECT_NE(log[3].connection, log[0].connection);
  EXPECT_NE(log[5].connection, log[0].connection);
  EXPECT_NE(log[5].connection, log[3].connection);
  EXPECT_EQ(server.connection_count(), 3u);
  EXPECT_TRUE(wait_for([&] { return server.open_connections() == 0; }));
  // Three connections, one handshake each; the later ones resumed the first one's session.
  auto shakes = server.handshakes();
  ASSERT_EQ(shakes.size(), 3u);
  EXPECT_FALSE(shakes[0].resumed);
  EXPECT_TRUE(shakes[1].resumed);
  EXPECT_TRUE(shakes[2].resumed);
}

// The descriptors of this process's sockets connected to 127.0.0.1:`port`.
std::vector<int> sockets_to(std::uint16_t port) {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(e.path().filename().string());
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port)
      out.push_back(fd);
  }
  return out;
}

TEST(LocalHttps, ConnectionsAreClosedOnExec) {
  HttpServer server(Tls::untrusted);
  server.route("/r", Reply{200, "r", {}});
  auto client = make_client(net::lcu_http_client());
  ASSERT_TRUE(send_request(client, get_request(server.base_url() + "/r")));
  auto fds = sockets_to(server.port());  // the client keeps its connection until dropped
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_TRUE(::fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
}

TEST(LocalHttps, AProxyFromTheEnvironmentStillTakesTheRequest) {
  HttpServer target(Tls::untrusted), proxy;
  proxy.fallback([](const RecordedRequest& r) { return Reply{200, "via proxy " + r.method, {}}; });
  ScopedEnv p("https_proxy", proxy.base_url());
  ScopedEnv n("NO_PROXY", std::nullopt), n2("no_proxy", std::nullopt);
  auto client = make_client(net::lcu_http_client());
  (void)send_request(client, get_request(target.base_url() + "/p"));
  // libcurl tunnels https through the proxy with CONNECT, as it always did.
  ASSERT_GE(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
  EXPECT_EQ(target.request_count(), 0u);
}

}  // namespace
}  // namespace zc::test
