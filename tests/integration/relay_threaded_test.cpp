// The relay commands and connection loop against our own WSS relay on loopback.
#include "relay_support.h"

#include <atomic>
#include <set>

#include "relay/connection_loop.h"

namespace zc::test {
namespace {

using relay::relay_connect;
using relay::relay_disconnect;
using relay::relay_last_error;
using relay::relay_send;
using relay::relay_status;
using relay::relay_update_code;
using Op = RelayFrame::Op;

struct Counters {
  std::atomic<int> ok{0}, failed{0}, answered{0};
};
rt::Task<void> send_numbered(int i, Counters* c) {
  Json m = Json::object();  // (an initializer list inside co_await trips GCC 12)
  m["type"] = "n";
  m["i"] = i;
  m["pad"] = std::string(200, 'x');
  auto r = co_await relay_send(std::move(m));
  if (r.ok()) c->ok++;
  else c->failed++;
  c->answered++;
}

TEST_F(RelayTest, NothingConnectedBeforeTheFirstConnect) {
  ASSERT_FALSE(last_error_raw().has_value()) << "needs a fresh process";
  EXPECT_EQ(run(relay_status()).value(), Json(false));
  EXPECT_EQ(run(relay_last_error()).value(), Json(nullptr));
  EXPECT_EQ(run(relay_send(Json{{"type", "x"}})).error(), "Not connected (not connected)");
  EXPECT_EQ(run(relay_update_code("abc")).error(), "no session");
}

TEST_F(RelayTest, AuthFirstThenMessagesInCallOrderWithSortedKeys) {
  RelayServer server;
  ASSERT_EQ(run(relay_connect("c0de")).value(), Json(nullptr));
  ASSERT_TRUE(eventually(relay_live));
  EXPECT_EQ(run(relay_last_error()).value(), Json(nullptr));
  // The page writes "type", "sessionId", "data"; the wire has them sorted at every depth.
  auto m1 = parse(R"({"type":"session_update","sessionId":"p1","data":{"z":1,"a":{"y":2.5,"b":[3,{"k":"é","c":null}]}}})");
  ASSERT_EQ(run(relay_send(m1)).value(), Json(nullptr));
  ASSERT_EQ(run(relay_send(Json{{"type", "session_end"}, {"sessionId", "p1"}})).value(), Json(nullptr));
  ASSERT_TRUE(server.wait_frames(3));
  auto f = server.frames();
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].op, Op::text);
  EXPECT_EQ(f[0].payload, R"({"deviceToken":null,"sessionCode":"c0de","token":"tok-1","type":"auth","userId":42})");
  EXPECT_EQ(f[1].payload,
            R"({"data":{"a":{"b":[3,{"c":null,"k":"é"}],"y":2.5},"z":1},"sessionId":"p1","type":"session_update"})");
  EXPECT_EQ(f[2].payload, R"({"sessionId":"p1","type":"session_end"})");

  // The upgrade request: GET /ws with exactly the five RFC 6455 headers.
  auto hs = server.handshakes();
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].method, "GET");
  EXPECT_EQ(hs[0].target, "/ws");
  std::vector<std::string> names;
  for (const auto& [k, v] : hs[0].headers) {
    names.push_back(k);
    if (k == "Host") { EXPECT_EQ(v, "127.0.0.1"); }
    if (k == "Upgrade") { EXPECT_EQ(v, "websocket"); }
    if (k == "Connection") { EXPECT_EQ(v, "upgrade"); }
    if (k == "Sec-WebSocket-Version") { EXPECT_EQ(v, "13"); }
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                             "Upgrade"}));

  std::vector<std::string> expected = {
      "connect() called", "spawning connection_loop", "connection_loop entered, waiting for notify",
      "notified, starting connect attempt", "phase 1: resolving dns",
      "phase 1 ok: resolved 127.0.0.1 -> 127.0.0.1:" + std::to_string(server.port()),
      "phase 2: tcp connect to 127.0.0.1:" + std::to_string(server.port()), "phase 2 ok: tcp connected",
      "phase 3: tls handshake + ws upgrade", "phase 3 ok: ws connected", "phase 4 ok: auth sent, connection live"};
  auto lines = log_lines();
  // "connect() called" and "spawning" come from the command, the rest from the task: the
  // task's entry line may come before or after "spawning".
  ASSERT_EQ(lines.size(), expected.size());
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.begin() + 3), std::set<std::string>(expected.begin(), expected.begin() + 3));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 3, lines.end()), std::vector<std::string>(expected.begin() + 3, expected.end()));
}

TEST_F(RelayTest, SignedOutUsesTheDeviceToken) {
  std::filesystem::remove(store::session_json_path());
  write_text(store::device_json_path(), R"({"token":"dev-7"})");
  RelayServer server;
  ASSERT_EQ(run(relay_connect("")).value(), Json(nullptr));
  ASSERT_TRUE(server.wait_frames(1));
  EXPECT_EQ(parse(server.frames()[0].payload), auth("", "dev-7", nullptr, "dev-7"));
}

TEST_F(RelayTest, NoSessionAndNoDeviceTokenFailsAndLeavesTheRelayAlone) {
  std::filesystem::remove(store::session_json_path());
  auto r = run(relay_connect("abc"));
  EXPECT_FALSE(r.ok());
  EXPECT_FALSE(relay_running());
  EXPECT_FALSE(has_line("connect() called"));
}

TEST_F(RelayTest, UpdateCodeGoesOutLiveAndIsKeptForTheNextConnection) {
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("first")).ok());
  ASSERT_TRUE(eventually(relay_live));
  ASSERT_EQ(run(relay_update_code("second")).value(), Json(nullptr));
  ASSERT_EQ(run(relay_update_code("")).value(), Json(nullptr));
  ASSERT_TRUE(server.wait_frames(3));
  auto f = server.frames();
  EXPECT_EQ(parse(f[0].payload), auth("first"));
  EXPECT_EQ(parse(f[1].payload), auth("second"));
  EXPECT_EQ(parse(f[2].payload), auth(""));
  // The next connection's "auth" carries the stored code.
  ASSERT_TRUE(run(relay_update_code("third")).ok());
  server.drop();
  ASSERT_TRUE(eventually([&] { return server.frames_of(2).size() >= 1; }));
  EXPECT_EQ(parse(server.frames_of(2)[0].payload), auth("third"));
  // After a disconnect there is no session to update.
  ASSERT_TRUE(run(relay_disconnect()).ok());
  EXPECT_EQ(run(relay_update_code("x")).error(), "no session");
}

TEST_F(RelayTest, DisconnectSendsACloseWithoutStatusAndGoesIdle) {
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  ASSERT_EQ(run(relay_disconnect()).value(), Json(nullptr));
  EXPECT_EQ(run(relay_status()).value(), Json(false));
  ASSERT_TRUE(eventually([] { return !relay_running(); }));
  // The relay records the Close once it has answered it, which may be after the client
  // has seen its connection end.
  ASSERT_TRUE(server.wait_frames(2));
  auto f = server.frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].op, Op::close);
  EXPECT_FALSE(f[1].code.has_value());
  EXPECT_EQ(f[1].reason, "");
  // The read loop ends on the relay's answer, which Beast's server gives with status 1000.
  const std::string answer = R"(Some(CloseFrame { code: Normal, reason: "" }))";
  EXPECT_TRUE(has_line("connection closed by server: " + answer));
  EXPECT_EQ(run(relay_last_error()).value(), Json("closed by server: " + answer));
  EXPECT_EQ(server.upgraded(), 1);
  EXPECT_TRUE(eventually([&] { return server.open() == 0; }));
  // The connection is released on its own thread just after the loop ends.
  EXPECT_TRUE(eventually([] { return relay::live_connections() == 0 && relay::live_keepalive_tasks() == 0; }));
}

TEST_F(RelayTest, ServerClosesAreShownAndTheRelayReconnects) {
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  struct Case {
    std::optional<std::uint16_t> code;
    std::string reason;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {1000, "bye", R"(Some(CloseFrame { code: Normal, reason: "bye" }))"},
      {4999, "custom \"q\"", R"(Some(CloseFrame { code: Library(4999), reason: "custom \"q\"" }))"},
      {3001, "", R"(Some(CloseFrame { code: Iana(3001), reason: "" }))"},
      {1006, "ignored", R"(Some(CloseFrame { code: Protocol, reason: "Protocol violation" }))"},
      {std::nullopt, "", "None"},
  };
  int conn = 0;
  for (const auto& c : cases) {
    ++conn;
    ASSERT_TRUE(eventually([&] { return server.upgraded() == conn && relay_live(); })) << conn;
    if (c.code) server.close(*c.code, c.reason);
    else server.close_no_status();
    ASSERT_TRUE(eventually([&] { return has_line("connection closed by server: " + c.shown); })) << c.shown;
    // The next connection starts again with "auth".
    ASSERT_TRUE(eventually([&] { return !server.frames_of(conn + 1).empty(); })) << c.shown;
    EXPECT_EQ(parse(server.frames_of(conn + 1)[0].payload), auth("abc"));
  }
  EXPECT_EQ(server.max_open(), 1);
}

TEST_F(RelayTest, DropShowsStreamEndedUntilTheReconnect) {
  auto t = fast_timings();
  t.handshake = 30000ms;  // the next attempt waits at the relay's gate, not at our limit
  relay::set_relay_timings_for_tests(t);
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  RelayServer::Options gate;
  gate.hold_upgrade = true;  // the reconnect stays in its upgrade until released
  server.set_options(gate);
  // Dropped once the relay has read everything we sent: a socket closed with bytes unread
  // in it resets the connection instead of ending the stream.
  ASSERT_TRUE(eventually([&] { return !server.frames_of(1).empty(); }));
  server.drop();
  ASSERT_TRUE(eventually([] { return !relay_live(); }));
  ASSERT_TRUE(eventually([&] { return server.handshakes().size() == 2; }));  // retrying
  EXPECT_EQ(run(relay_send(Json{{"type", "lost"}})).error(), "Not connected (stream ended)");
  EXPECT_EQ(run(relay_last_error()).value(), Json("stream ended"));
  EXPECT_TRUE(has_line("stream ended (no close frame)"));
  server.release_upgrades();
  ASSERT_TRUE(eventually(relay_live));
  ASSERT_TRUE(run(relay_send(Json{{"type", "after"}})).ok());
  ASSERT_TRUE(eventually([&] { return server.frames_of(2).size() == 2; }));
  auto f = server.frames_of(2);
  EXPECT_EQ(parse(f[0].payload), auth("abc"));
  EXPECT_EQ(f[1].payload, R"({"type":"after"})");
  EXPECT_EQ(run(relay_last_error()).value(), Json(nullptr));
}

TEST_F(RelayTest, PingsAreAnsweredWithTheirPayloadAndKeepAlivePingsAreEmpty) {
  auto t = fast_timings();
  t.keepalive = 100ms;
  relay::set_relay_timings_for_tests(t);
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  server.ping("hello \x01\xff");
  server.send_text("ignored by the program");
  auto has_pong = [&] {
    for (const auto& f : server.frames())
      if (f.op == Op::pong && f.payload == "hello \x01\xff") return true;
    return false;
  };
  ASSERT_TRUE(eventually(has_pong));
  auto pings = [&] {
    int n = 0;
    for (const auto& f : server.frames_of(1))
      if (f.op == Op::ping) {
        EXPECT_EQ(f.payload, "");
        ++n;
      }
    return n;
  };
  ASSERT_TRUE(eventually([&] { return pings() >= 3; }));
  EXPECT_TRUE(relay_live());
  // The keep-alive ends with its connection: no Pings after the close.
  server.close(1000, "bye");
  ASSERT_TRUE(eventually([&] { return server.upgraded() == 2; }));
  (void)run(relay_disconnect());
  ASSERT_TRUE(eventually([] { return !relay_running(); }));
  int after = pings();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(pings(), after);
  EXPECT_TRUE(eventually([] { return relay::live_keepalive_tasks() == 0; }));
}

TEST_F(RelayTest, FailedAttemptsLeaveTheirTextAndRetry) {
  struct Case {
    std::string name;
    std::optional<RelayServer::Options> server;  // none: nobody listens
    std::string log_prefix;
    std::string error_prefix;
    std::string error_part;
    std::chrono::milliseconds handshake = 8000ms;  // only the stalled relay runs into it
  };
  std::vector<Case> cases = {
      {"refused", std::nullopt, "phase 2 failed: tcp error ", "tcp connect failed: ", "refused"},
      {"untrusted", RelayServer::Options{true, false, 101}, "phase 3 failed: ", "tls/upgrade failed: ",
       "certificate verify failed"},
      {"status", RelayServer::Options{false, false, 403}, "phase 3 failed: ", "tls/upgrade failed: ", "declined"},
      {"stall", RelayServer::Options{false, true, 101}, "phase 3 failed: timed out after 400ms",
       "tls/upgrade timed out after 400ms", "", 400ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(store::connector_log_path());
    auto t = fast_timings();
    t.handshake = c.handshake;
    relay::set_relay_timings_for_tests(t);
    std::optional<RelayServer> server;
    if (c.server) server.emplace(*c.server);
    ASSERT_TRUE(run(relay_connect("abc")).ok());
    // Two failed attempts in a row: the loop retries without anybody waking it.
    ASSERT_TRUE(eventually([] { return count_line("notified, starting connect attempt") >= 2; })) << testing::PrintToString(log_lines());
    auto err = last_error_raw().value_or("");
    EXPECT_EQ(err.rfind(c.error_prefix, 0), 0u) << err;
    EXPECT_NE(err.find(c.error_part), std::string::npos) << err;
    bool logged = false;
    for (const auto& l : log_lines()) logged |= l.rfind(c.log_prefix, 0) == 0;
    EXPECT_TRUE(logged);
    EXPECT_FALSE(relay_live());
    EXPECT_EQ(run(relay_send(Json(1))).error(), "Not connected (" + err + ")");
    ASSERT_TRUE(run(relay_disconnect()).ok());
    ASSERT_TRUE(eventually([] { return !relay_running(); }));
    EXPECT_TRUE(eventually([] { return has_line("abort: empty token"); }));
    if (server) { EXPECT_EQ(server->upgraded(), 0); }
  }
}

TEST_F(RelayTest, ConnectWhileLiveKeepsTheConnectionAndUsesTheNewCredentialsNext) {
  RelayServer::Options gate;
  gate.hold_upgrade = true;
  RelayServer server(gate);
  ASSERT_TRUE(run(relay_connect("one")).ok());
  ASSERT_TRUE(eventually([&] { return server.handshakes().size() == 1; }));  // in its upgrade
  server.set_options({});
  ASSERT_TRUE(run(relay_connect("two")).ok());  // during the first attempt
  server.release_upgrades();
  ASSERT_TRUE(eventually(relay_live));
  // The attempt that "two" overtook was closed unpublished: the live one carries "two".
  const int live = server.newest();
  EXPECT_EQ(live, 2);
  EXPECT_TRUE(has_line("abort: configuration changed"));
  // Live once its "auth" is written; the relay may not have read it yet.
  ASSERT_TRUE(eventually([&] { return !server.frames_of(live).empty(); }));
  EXPECT_EQ(parse(server.frames_of(live)[0].payload), auth("two"));
  ASSERT_TRUE(run(relay_connect("three")).ok());
  EXPECT_EQ(count_line("spawning connection_loop"), 1u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.upgraded(), live);
  EXPECT_TRUE(relay_live());
  // Disconnect then connect while live: the old connection ends, a new one follows.
  ASSERT_TRUE(run(relay_disconnect()).ok());
  ASSERT_TRUE(run(relay_connect("four")).ok());
  ASSERT_TRUE(eventually([&] { return !server.frames_of(live + 1).empty(); }));
  EXPECT_EQ(parse(server.frames_of(live + 1)[0].payload), auth("four"));
  EXPECT_TRUE(eventually(relay_live));
  EXPECT_EQ(server.max_open(), 1);
}

// relay_disconnect at any moment of an attempt leaves the relay idle: no task, no
// connection, nothing open at the server.
TEST_F(RelayTest, DisconnectAtEveryPhaseEndsIdle) {
  auto t = fast_timings();
  t.handshake = 400ms;  // the stalled handshake at the end runs out soon
  relay::set_relay_timings_for_tests(t);
  RelayServer server;
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(run(relay_connect("abc")).ok());
    // Spread the disconnects over the attempt: before the look-up, in TCP, in TLS, in the
    // upgrade, around "auth" and while live.
    std::this_thread::sleep_for(std::chrono::microseconds((i % 20) * 400));
    ASSERT_TRUE(run(relay_disconnect()).ok());
    ASSERT_TRUE(eventually([] { return !relay_running(); }));
    EXPECT_FALSE(relay_live());
    ASSERT_TRUE(eventually([&] { return server.open() == 0; }));
  }
  // A handshake that stalls, and the retry pause.
  server.set_options({false, true, 101});
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually([&] { return server.open() == 1; }));
  ASSERT_TRUE(run(relay_disconnect()).ok());
  ASSERT_TRUE(eventually([] { return !relay_running(); }));
  EXPECT_TRUE(eventually([] { return relay::live_connections() == 0; }));
  EXPECT_TRUE(eventually([] { return relay::live_keepalive_tasks() == 0; }));
}

TEST_F(RelayTest, TenThousandSendsInFlightAllArriveWhole) {
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  constexpr int N = 10000;
  Counters c;
  for (int i = 0; i < N; ++i) rt::spawn(send_numbered(i, &c));
  ASSERT_TRUE(eventually([&] { return c.answered.load() == N; }, 60s));
  EXPECT_EQ(c.ok.load(), N);
  EXPECT_EQ(c.failed.load(), 0);
  ASSERT_TRUE(server.wait_frames(N + 1, 30s));
  auto f = server.frames();
  EXPECT_EQ(parse(f[0].payload), auth("abc"));
  std::set<int> seen;
  for (std::size_t k = 1; k < f.size(); ++k) {
    auto v = parse_json(f[k].payload);
    ASSERT_TRUE(v.ok()) << "frame " << k << " is not one whole message";
    seen.insert(v.value()["i"].get<int>());
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(N));
}

TEST_F(RelayTest, TwoHundredDropsInARowReconnectEachTimeWithoutLeaks) {
  auto t = fast_timings();
  t.retry = 5ms;
  t.keepalive = 50ms;
  relay::set_relay_timings_for_tests(t);
  RelayServer server;
  // Warm up once so that lazily made objects (pool threads, resolver thread) are counted.
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  const int fds_before = open_fds();
  constexpr int DROPS = 200;
  for (int i = 1; i <= DROPS; ++i) {
    ASSERT_TRUE(eventually([&] { return server.upgraded() == i && !server.frames_of(i).empty(); })) << i;
    server.drop(i);
  }
  // Live once its "auth" is written: wait for the relay to have read it.
  ASSERT_TRUE(eventually([&] {
    return server.upgraded() == DROPS + 1 && relay_live() && !server.frames_of(DROPS + 1).empty();
  }));
  EXPECT_EQ(server.max_open(), 1);
  // Each drop ends its connection once: as the end of the stream, or as a reset when the
  // relay's socket closed with a keep-alive Ping still unread in it.
  const auto lines = log_lines();
  const auto ended = std::count(lines.begin(), lines.end(), "stream ended (no close frame)");
  // A keep-alive Ping written into the closed socket fails the connection with the
  // write's error, which the read then reports.
  const std::set<std::string> broken = {"stream error: Connection reset by peer", "stream error: Broken pipe"};
  const auto reset = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return broken.count(l) > 0; });
  EXPECT_EQ(ended + reset, DROPS) << testing::PrintToString(lines);
  for (const auto& l : lines)
    if (l.rfind("stream error: ", 0) == 0 || l.rfind("connection closed", 0) == 0) {
      EXPECT_TRUE(broken.count(l)) << l;
    }
  for (int i = 1; i <= DROPS + 1; ++i) EXPECT_EQ(parse(server.frames_of(i)[0].payload), auth("abc")) << i;
  EXPECT_EQ(relay::live_keepalive_tasks(), 1);
  EXPECT_EQ(relay::live_connections(), 1);
  EXPECT_LE(open_fds(), fds_before);
  ASSERT_TRUE(run(relay_disconnect()).ok());
  ASSERT_TRUE(eventually([] { return !relay_running(); }));
  EXPECT_TRUE(eventually([] { return relay::live_keepalive_tasks() == 0 && relay::live_connections() == 0; }));
  EXPECT_TRUE(eventually([&] { return open_fds() <= fds_before - 1; }));
}

}  // namespace
}  // namespace zc::test
