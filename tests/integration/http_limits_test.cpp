// What the HTTP client refuses to do for a peer, against real peers on loopback: take in a
// body without end, wait for a body nobody reads, send a header that would become two, or
// hold a body back for a "100 Continue". Checked on the client itself and through the
// commands whose answers they decide.
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "lcu/client.h"
#include "net/http.h"
#include "store/session.h"
#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/http_calls.h"
#include "support/http_server.h"
#include "support/mock_client.h"
#include "support/raw_server.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;
using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;
using net::ReadBody;

// Builds a fresh client from cfg on every call, so no connection is shared between requests. A
// client that cannot be built gives its error text; otherwise the send's result is waited for on
// the calling thread.
Result<HttpResponse> send_once(HttpRequest r, net::HttpClientConfig cfg = net::lcu_http_client()) {
  auto c = HttpClient::make(cfg);
  if (!c) return Error{c.error()};
  return block_on_result(c->send(std::move(r)));
}

// A request for url that reads the body in the given ReadBody mode. Tests that need a shorter
// bound overwrite timeout afterwards.
HttpRequest bounded_get(std::string url, ReadBody read = ReadBody::always) {
  HttpRequest r;
  r.url = std::move(url);
  r.read_body = read;
  r.timeout = 120s;  // a fault fails the test instead of hanging it (64 MiB under a sanitizer on a busy machine take a while)
  return r;
}

std::string raw_url(const RawServer& s, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(s.port()) + path;
}

// Answers a status line and headers at once, then a body that never comes.
RawServer::Handler status_then_stall(int status, std::string reason) {
  // The head promises 1000 bytes of body but only "{" follows, and stall keeps the connection open
  // with nothing more. A client that waits for the body can then end only through its own
  // time-out.
  return [status, reason](RawServer& s, int fd, const std::string&) {
    s.write(fd, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                    "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
    s.stall();
  };
}

// A 200 answer whose body never ends.
void endless_body(RawServer& s, int fd, const std::string&) {
  // With neither Content-Length nor chunking, the body runs until the connection closes.
  // 65536-byte chunks of spaces go out until a write fails, which happens once the client has
  // given up and closed.
  s.write(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n[");
  const std::string chunk(1 << 16, ' ');
  while (s.write(fd, chunk)) {
  }
}

// ---- the body limit ----

TEST(BodyLimit, ABodyPastTheLimitFailsAndOneAtTheLimitIsRead) {
  HttpServer server;
  // One route holds exactly MAX_RESPONSE_BODY bytes and the other one byte more, so the limit is
  // checked on both sides of its edge: equal is read whole, one over is refused.
  server.route("/at", Reply{200, std::string(net::MAX_RESPONSE_BODY, 'a'), {}});
  server.route("/past", Reply{200, std::string(net::MAX_RESPONSE_BODY + 1, 'a'), {}});
  auto at = send_once(bounded_get(server.base_url() + "/at"));
  ASSERT_TRUE(at) << at.error();
  EXPECT_EQ(at->body.size(), net::MAX_RESPONSE_BODY);
  auto past = send_once(bounded_get(server.base_url() + "/past"));
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), net::BODY_TOO_LARGE_TEXT);
}

TEST(BodyLimit, ABodyWithoutEndEndsAtTheLimit) {
  // The failure must be the size limit's text, not a time-out: reading stops once the limit is
  // passed instead of running for the 120 s bound.
  RawServer peer(endless_body);
  auto r = send_once(bounded_get(raw_url(peer, "/")));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), net::BODY_TOO_LARGE_TEXT);
}

TEST(BodyLimit, ChampionSelectWithoutEndIsTheCommandsError) {
  TempAppData appdata;
  // Only the phase path gets a whole answer. Its Content-Length of 13 is the length of the quoted
  // word: 11 letters plus two quotes. Every other path, the champion select session among them,
  // gets the endless body.
  RawServer peer([](RawServer& s, int fd, const std::string& head) {
    if (target_of(head) == "/lol-gameflow/v1/gameflow-phase")
      s.write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n\"ChampSelect\"");
    else
      endless_body(s, fd, head);
  });
  // The variable holds "port:token" and points the command at this peer.
  ScopedEnv mock("ZOBRIN_MOCK_LCU", std::to_string(peer.port()) + ":" + MOCK_LCU_TOKEN);
  // The command fails with the limit's text instead of gathering the body until its 30 s
  // bound (and forwarding all of it to the page).
  auto a = call_command("get_game_state");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, net::BODY_TOO_LARGE_TEXT);
}

// ---- answers decided by the status alone ----

TEST(StatusOnly, TheBodyIsNotWaitedFor) {
  // A 404 head with a stalled body. ReadBody::never and if_200 may answer from the status alone,
  // while always waits for bytes that never come.
  RawServer peer(status_then_stall(404, "Not Found"));
  struct Case {
    ReadBody read;
    bool answered;  // with the status; otherwise the request time-out ends it
  };
  const Case cases[] = {{ReadBody::never, true}, {ReadBody::if_200, true}, {ReadBody::always, false}};
  for (const auto& c : cases) {
    auto req = bounded_get(raw_url(peer, "/"), c.read);
    // Shortened from 120 s so the always case, which can end only through the time-out, costs 1.5
    // s.
    req.timeout = 1500ms;
    auto r = send_once(std::move(req));
    EXPECT_EQ(r.ok(), c.answered) << static_cast<int>(c.read) << " " << (r ? "" : r.error());
    // An answer taken from the status carries an empty body, even though one byte of it had
    // arrived.
    if (r) {
      EXPECT_EQ(r->status, 404);
      EXPECT_EQ(r->body, "");
    }
  }
}

// The other side of the same modes: if_200 still reads a 200's body, and always reads a 404's body
// when that body does come.
TEST(StatusOnly, TheBodyOfA200IsStillRead) {
  HttpServer server;
  server.route("/", Reply{200, "body", {}});
  server.route("/404", Reply{404, "gone", {}});
  auto ok = send_once(bounded_get(server.base_url() + "/", ReadBody::if_200));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->body, "body");
  auto gone = send_once(bounded_get(server.base_url() + "/404", ReadBody::always));
  ASSERT_TRUE(gone) << gone.error();
  EXPECT_EQ(gone->body, "gone");
}

TEST(StatusOnly, MockProbe) {
  struct Case {
    int status;
    const char* reason;
    bool ok;
    const char* text;
  };
  // The status probe takes 404 and 500 as a client that is up and 503 as one that is not. The
  // stalled body shows that the probe decides without waiting to read it.
  const Case cases[] = {
      {404, "Not Found", true, "\"connected\""},
      {500, "Internal Server Error", true, "\"connected\""},
      {503, "Service Unavailable", false, "League client not running"},
  };
  for (const auto& c : cases) {
    // A new peer and variable for each case, so no case is answered by another case's server.
    RawServer peer(status_then_stall(c.status, c.reason));
    ScopedEnv mock("ZOBRIN_MOCK_LCU", std::to_string(peer.port()) + ":tok");
    auto a = call_command("get_lcu_status");
    EXPECT_EQ(a.ok, c.ok) << c.status << ": " << a.text;
    EXPECT_EQ(a.text, c.text) << c.status;
  }
}

// A mock client on raw sockets: each path answers 200 with its body at once, or (an empty
// body) 404 followed by a body that never comes; other paths answer 404 with no body.
struct StallingClient {
  // The body for each path, matched after the query is cut off; an empty string marks a path that
  // stalls.
  std::map<std::string, std::string> paths;
  // Declared after paths, so paths is already filled when this server starts taking connections
  // and its handler looks paths up.
  RawServer peer{[this](RawServer& s, int fd, const std::string& head) {
    std::string target = target_of(head);
    // When there is no '?', find gives npos and substr keeps the whole target: "/x?a=1" looks up
    // "/x", and so does "/x".
    auto it = paths.find(target.substr(0, target.find('?')));
    if (it == paths.end()) {
      s.write(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    } else if (it->second.empty()) {
      s.write(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n{");
      s.stall();
    } else {
      s.write(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                      "\r\nConnection: close\r\n\r\n" + it->second);
    }
  }};
  // Built after peer because it reads the peer's port; the command under test finds this peer
  // through the variable.
  ScopedEnv mock{"ZOBRIN_MOCK_LCU", std::to_string(peer.port()) + ":" + MOCK_LCU_TOKEN};
  explicit StallingClient(std::map<std::string, std::string> p) : paths(std::move(p)) {}
};

TEST(StatusOnly, ClientCommandsAnswerFromTheStatus) {
  TempAppData appdata;
  struct Case {
    const char* command;
    std::map<std::string, std::string> paths;
    bool ok;
    std::string text;
  };
  // Each case stalls one path. A stalled phase gives phase Unknown, a stalled session leaves
  // detail null, a stalled summoner fails the command, and a stalled chat leaves the name and tag
  // empty.
  const Case cases[] = {
      {"get_game_state", {{"/lol-gameflow/v1/gameflow-phase", ""}}, true, R"({"detail":null,"phase":"Unknown"})"},
      {"get_game_state",
       {{"/lol-gameflow/v1/gameflow-phase", "\"ChampSelect\""}, {"/lol-champ-select/v1/session", ""}},
       true,
       R"({"detail":null,"phase":"ChampSelect"})"},
      {"get_current_summoner", {{"/lol-summoner/v1/current-summoner", ""}}, false, "Could not detect summoner"},
      {"get_current_summoner",
       {{"/lol-summoner/v1/current-summoner", R"({"puuid":"pu","summonerLevel":7})"}, {"/lol-chat/v1/me", ""}},
       true,
       R"({"game_name":"","puuid":"pu","summoner_level":7,"tag_line":""})"},
  };
  for (const auto& c : cases) {
    StallingClient client(c.paths);
    auto a = call_command(c.command);
    EXPECT_EQ(a.ok, c.ok) << c.command << ": " << a.text;
    EXPECT_EQ(a.text, c.text) << c.command;
  }
}

TEST(StatusOnly, SyncReadsAnswerFromTheStatus) {
  TempAppData appdata;
  // Both reads get a stalled 404, and the credentials point straight at the peer's port, so no
  // discovery takes part. A 404 reads as no matches and as no metadata.
  StallingClient client({{"/lol-match-history/v1/products/lol/pu/matches", ""}, {"/lol-replays/v1/metadata/42", ""}});
  lcu::LcuCredentials creds{MOCK_LCU_TOKEN, client.peer.port()};
  auto history = block_on_result(lcu::fetch_match_history(creds, "pu", 30));
  ASSERT_TRUE(history) << history.error();
  EXPECT_TRUE(history->empty());
  auto meta = block_on_result(lcu::fetch_replay_metadata(creds, 42));
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_FALSE(meta->has_value());
}

// ---- headers ----

TEST(Headers, AValueWithAControlCharacterIsNeverSent) {
  HttpServer server;
  // Carriage return and line feed, together or alone, then NUL and DEL. The NUL string is built
  // with its length, 5, because a plain literal would end at the NUL.
  const std::string bad[] = {"tok\r\nX-Evil: injected", "tok\nX", "tok\rX", std::string("tok\0X", 5), "tok\x7f"};
  for (const auto& value : bad) {
    auto r = send_once(bounded_get(server.base_url() + "/").header("Authorization", value));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Request not sent: the value of header Authorization holds a control character");
    EXPECT_EQ(r.error().find("tok"), std::string::npos) << "the value stays out of the text";
  }
  // A control character in the header name is refused too, and the count of 0 shows that no
  // refused request reached the server.
  auto named = send_once(bounded_get(server.base_url() + "/").header("X\r\nEvil", "v"));
  ASSERT_FALSE(named);
  EXPECT_EQ(server.request_count(), 0u);
  // A tab is allowed inside a value.
  auto tab = send_once(bounded_get(server.base_url() + "/").header("X-Tab", "a\tb"));
  ASSERT_TRUE(tab) << tab.error();
  ASSERT_EQ(server.request_count(), 1u);
  // The server records the value exactly, tab included.
  EXPECT_EQ(server.requests()[0].header("X-Tab"), "a\tb");
}

TEST(Headers, AStoredTokenWithALineBreakReachesNoService) {
  TempAppData appdata;
  FakeService service;
  // The stored session's token holds the line break. link_account puts the token in Authorization,
  // and the refusal leaves the fake service with no requests.
  ASSERT_TRUE(store::save_session(store::Session{"tok\r\nX-Evil: injected", 1, "N", "u"}));
  auto a = call_command("link_account", Json{{"puuid", "p"}, {"gameName", "g"}, {"tagLine", "t"},
                                              {"summonerLevel", 1}, {"gamePhase", "None"}, {"requiresCode", false}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "Request not sent: the value of header Authorization holds a control character");
  EXPECT_TRUE(service.requests().empty());
}

TEST(Headers, NoExpectOnALargeBody) {
  HttpServer server;
  server.route("/put", Reply{200, "{}", {}});
  HttpRequest req = bounded_get(server.base_url() + "/put");
  req.method = "POST";
  req.header("content-type", "application/octet-stream");
  // A 4 MiB body, 4 × 1024 × 1024 bytes, still goes out with no Expect header and arrives whole,
  // so no wait for 100 Continue comes before it.
  req.body = net::Body::text(std::string(4194304, 'r'));  // one replay part
  auto r = send_once(std::move(req));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(server.request_count(), 1u);
  auto sent = server.requests()[0];
  EXPECT_EQ(sent.header("Expect"), std::nullopt);
  EXPECT_EQ(sent.body.size(), 4194304u);
}

}  // namespace
}  // namespace zc::test
