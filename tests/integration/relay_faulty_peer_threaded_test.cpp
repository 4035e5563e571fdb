// The relay against faulty relays of our own: one that answers the upgrade late, one deaf
// to Close frames, one that stops reading, one that sends frames the client must refuse.
#include "relay_support.h"

#include <atomic>
#include <future>
#include <memory>

namespace zc::test {
namespace {

using relay::relay_connect;
using relay::relay_disconnect;
using relay::relay_send;
using Op = RelayFrame::Op;

// The real ~10 KB champion-select capture, as the page streams it.
Json session_update() {
  Json m = Json::object();
  m["type"] = "session_update";
  m["sessionId"] = "p1";
  m["data"] = parse_json(fixture("lcu/cs-2024-01-12T184815.200.json")).value();
  return m;
}

struct Sends {
  std::atomic<int> ok{0}, failed{0}, answered{0};
  std::mutex m;
  std::vector<std::string> errors;
};
rt::Task<void> send_one(Json m, std::shared_ptr<Sends> s) {
  auto r = co_await relay_send(std::move(m));
  if (r.ok()) {
    s->ok++;
  } else {
    std::lock_guard lock(s->m);
    s->errors.push_back(r.error());
    s->failed++;
  }
  s->answered++;
}
// Hands `n` copies of `m` to relay_send at once, without waiting for them.
std::shared_ptr<Sends> send_many(const Json& m, int n) {
  auto s = std::make_shared<Sends>();
  for (int i = 0; i < n; ++i) rt::spawn(send_one(m, s));
  return s;
}

// relay_disconnect on a thread of its own: answers whether it answered within `limit`
// (a disconnect that never answers must fail the test, not hang it).
bool disconnect_answers_within(std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  std::thread([done] {
    (void)run(relay_disconnect());
    done->set_value();
  }).detach();
  return fut.wait_for(limit) == std::future_status::ready;
}

int texts_after_auth(const std::vector<RelayFrame>& frames) {
  int n = 0;
  for (std::size_t k = 1; k < frames.size(); ++k) n += frames[k].op == Op::text;
  return n;
}

// The page's sign-out (relay_disconnect, then relay_connect under the device token) while
// an attempt with the signed-in credentials waits for its upgrade: that attempt never
// goes live, and never even sends the credentials that were cleared.
TEST_F(RelayTest, SignOutDuringAStalledUpgradeNeverGoesLiveWithTheOldCredentials) {
  auto t = fast_timings();
  t.handshake = 8000ms;
  relay::set_relay_timings_for_tests(t);
  RelayServer::Options stall;
  stall.upgrade_delay = 1500ms;
  RelayServer server(stall);
  ASSERT_TRUE(run(relay_connect("old")).ok());
  ASSERT_TRUE(eventually([&] { return server.handshakes().size() == 1; }));  // upgrade under way
  server.set_options({});

  ASSERT_TRUE(run(relay_disconnect()).ok());
  std::filesystem::remove(store::session_json_path());  // the page's signout
  write_text(store::device_json_path(), R"({"token":"dev-7"})");
  ASSERT_TRUE(run(relay_connect("new")).ok());

  ASSERT_TRUE(eventually(relay_live, 15s));
  ASSERT_TRUE(run(relay_send(Json{{"type", "after"}})).ok());
  ASSERT_TRUE(eventually([&] { return server.frames_of(server.newest()).size() >= 2; }));

  // Every connection that went live (carried the page's messages) authenticated with the
  // device token and the new code; the signed-in token never went out after the sign-out.
  const Json device_auth = auth("new", "dev-7", nullptr, "dev-7");
  int live_connections = 0;
  for (int c = 1; c <= server.accepted(); ++c) {
    auto f = server.frames_of(c);
    for (const auto& fr : f) EXPECT_EQ(fr.payload.find("tok-1"), std::string::npos) << "connection " << c;
    if (texts_after_auth(f) == 0) continue;
    ++live_connections;
    EXPECT_EQ(parse(f[0].payload), device_auth) << "connection " << c;
  }
  EXPECT_EQ(live_connections, 1);
  // The stalled attempt was closed with a Close frame, not published. The relay records
  // the Close once it has answered it, which may be after the next connection went live.
  ASSERT_TRUE(eventually([&] {
    auto first = server.frames_of(1);
    return !first.empty() && first.back().op == Op::close;
  }));
  EXPECT_TRUE(has_line("abort: configuration changed"));
  EXPECT_EQ(server.max_open(), 1);
}

// The connection (after `from`) that carried the text `payload` after its "auth"
// message; 0 while none has.
int connection_with(const RelayServer& server, int from, const std::string& payload) {
  for (int c = from + 1; c <= server.accepted(); ++c) {
    auto f = server.frames_of(c);
    for (std::size_t k = 1; k < f.size(); ++k)
      if (f[k].op == Op::text && f[k].payload == payload) return c;
  }
  return 0;
}

// relay_connect twice in a row while the first call's attempt may be anywhere between its
// look-up and going live. An attempt goes live only with the configuration current when
// it does: either the connection that goes live carries the second code (the attempt
// copied it, or was dropped as stale and the loop went on), or it went live with the
// first code before the second call stored its own, and then the second code goes out on
// the next connection. An attempt that was dropped carried no page message.
TEST_F(RelayTest, ConnectDuringAnAttemptGoesLiveWithTheLatestCode) {
  RelayServer server;
  int went_live_first = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const std::string a = "a" + std::to_string(i), b = "b" + std::to_string(i);
    const int from = server.accepted();
    ASSERT_TRUE(run(relay_connect(a)).ok());
    std::this_thread::sleep_for(std::chrono::microseconds((i % 10) * 500));
    ASSERT_TRUE(run(relay_connect(b)).ok());
    // A connection that went live before the second code was stored is live now.
    const bool live_when_stored = relay_live();

    ASSERT_TRUE(eventually(relay_live));
    const std::string probe = write_compact(Json{{"i", i}, {"type", "probe"}});
    ASSERT_TRUE(run(relay_send(parse(probe))).ok());
    int c = 0;
    ASSERT_TRUE(eventually([&] { return (c = connection_with(server, from, probe)) != 0; }));
    Json carried = parse(server.frames_of(c)[0].payload);
    if (carried == auth(a)) {
      // Live before the second call stored its code (never after it): the code goes out
      // on the next connection.
      EXPECT_TRUE(live_when_stored) << "went live with a replaced code";
      ++went_live_first;
      server.close(1000, "again", c);
      ASSERT_TRUE(eventually([&] { return server.newest() > c && relay_live(); }));
      const std::string again = write_compact(Json{{"i", i}, {"type", "again"}});
      ASSERT_TRUE(run(relay_send(parse(again))).ok());
      ASSERT_TRUE(eventually([&] { return (c = connection_with(server, from, again)) != 0; }));
      carried = parse(server.frames_of(c)[0].payload);
    }
    EXPECT_EQ(carried, auth(b));

    ASSERT_TRUE(run(relay_disconnect()).ok());
    ASSERT_TRUE(eventually([] { return !relay_running(); }));
    // Every connection of this round authenticated with one of its two codes; those that
    // never went live carried nothing after their "auth" message and were closed by us.
    for (int k = from + 1; k <= server.accepted(); ++k) {
      auto f = server.frames_of(k);
      if (f.empty() || f[0].op == Op::close) continue;  // dropped before its "auth" message
      const Json sent = parse(f[0].payload);
      EXPECT_TRUE(sent == auth(a) || sent == auth(b)) << sent.dump();
      if (texts_after_auth(f) == 0) {
        EXPECT_TRUE(eventually([&] {
          auto g = server.frames_of(k);
          return g.back().op == Op::close;
        })) << "connection " << k;
      }
    }
  }
  // Both outcomes are correct; which one a round takes depends on the machine's speed.
  RecordProperty("went_live_with_the_first_code", went_live_first);
}

// A relay that never answers our Close: relay_disconnect answers at once and the relay
// is down for the page at once; the connection is dropped after the close limit.
TEST_F(RelayTest, DisconnectAnswersAtOnceAgainstARelayDeafToClose) {
  auto t = fast_timings();
  t.close = 3000ms;
  relay::set_relay_timings_for_tests(t);
  RelayServer::Options deaf;
  deaf.deaf_to_close = true;
  RelayServer server(deaf);
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  ASSERT_TRUE(disconnect_answers_within(1000ms));
  // The answer did not wait for the drop: the connection is still open at the relay.
  EXPECT_EQ(server.open(), 1);
  EXPECT_EQ(run(relay::relay_status()).value(), Json(false));
  EXPECT_EQ(run(relay_send(Json{{"type", "late"}})).error(), "Not connected ()");
  ASSERT_TRUE(eventually([&] {
    auto f = server.frames_of(1);
    return !f.empty() && f.back().op == Op::close;
  }));
  EXPECT_FALSE(server.frames_of(1).back().code.has_value());
  // The connection task drops it after the close limit and stops.
  ASSERT_TRUE(eventually([] { return !relay_running(); }));
  EXPECT_TRUE(has_line("stream error: close not answered within 3s"));
  EXPECT_EQ(run(relay::relay_last_error()).value(), Json("stream error: close not answered within 3s"));
  EXPECT_TRUE(eventually([&] { return server.open() == 0 && relay::live_connections() == 0; }));
}

// A relay that stops reading: the writes stall once the socket buffers are full.
// relay_disconnect does not queue behind them; the queued frames fail when the connection
// is dropped after the close limit.
TEST_F(RelayTest, DisconnectNeverWaitsBehindAWriterStuckOnARelayThatStoppedReading) {
  auto t = fast_timings();
  t.write = 60000ms;
  t.close = 2000ms;
  relay::set_relay_timings_for_tests(t);
  RelayServer::Options deaf;
  deaf.stop_reading_after = 1;  // the "auth" message
  RelayServer server(deaf);
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  constexpr int N = 2000;  // ~13 MB: more than both sides' socket buffers hold
  auto sends = send_many(session_update(), N);
  // Wait for the stall: answers stop coming.
  int seen = -1;
  ASSERT_TRUE(eventually([&] {
    int now = sends->answered.load();
    bool still = now == seen;
    seen = now;
    if (!still) std::this_thread::sleep_for(300ms);
    return still;
  }, 30s));
  ASSERT_LT(sends->answered.load(), N);

  ASSERT_TRUE(disconnect_answers_within(1000ms));
  EXPECT_EQ(run(relay::relay_status()).value(), Json(false));
  EXPECT_EQ(run(relay_send(Json{{"type", "late"}})).error(), "Not connected ()");
  EXPECT_LT(sends->answered.load(), N);  // the stuck frames are still queued

  // The close limit drops the connection: every queued frame fails, the task stops.
  ASSERT_TRUE(eventually([&] { return sends->answered.load() == N; }, 20s));
  EXPECT_GT(sends->failed.load(), 0);
  {
    std::lock_guard lock(sends->m);
    for (const auto& e : sends->errors) EXPECT_EQ(e, "Send failed: close not answered within 2s");
  }
  ASSERT_TRUE(eventually([] { return !relay_running(); }));
  EXPECT_TRUE(has_line("stream error: close not answered within 2s"));
  EXPECT_TRUE(eventually([] { return relay::live_connections() == 0 && relay::live_keepalive_tasks() == 0; }));
}

// A frame that cannot be written within the write limit ends the connection like a read
// error; the queued frames fail with the cause and the loop connects again.
TEST_F(RelayTest, AWriteNotDoneWithinTheLimitEndsTheConnection) {
  auto t = fast_timings();
  t.write = 500ms;
  relay::set_relay_timings_for_tests(t);
  RelayServer::Options deaf;
  deaf.stop_reading_after = 1;
  RelayServer server(deaf);
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  ASSERT_TRUE(eventually(relay_live));
  server.set_options({});  // the next connection reads again
  auto sends = send_many(session_update(), 2000);
  ASSERT_TRUE(eventually([&] { return sends->answered.load() == 2000; }, 30s));
  EXPECT_GT(sends->failed.load(), 0);
  {
    std::lock_guard lock(sends->m);
    // Queued frames fail with the cause; sends that came after the drop find no connection.
    for (const auto& e : sends->errors)
      EXPECT_TRUE(e == "Send failed: write timed out after 500ms" ||
                  e == "Not connected (stream error: write timed out after 500ms)") << e;
  }
  EXPECT_TRUE(eventually([] { return has_line("stream error: write timed out after 500ms"); }));
  ASSERT_TRUE(eventually([&] { return server.upgraded() == 2 && relay_live(); }));
  // Sends of the burst that ran after the reconnect may go out on the new connection too:
  // look for the message sent now, after its "auth" message.
  ASSERT_TRUE(run(relay_send(Json{{"type", "after"}})).ok());
  ASSERT_TRUE(eventually([&] { return connection_with(server, 1, R"({"type":"after"})") == 2; }));
  EXPECT_EQ(parse(server.frames_of(2)[0].payload), auth("abc"));
  EXPECT_EQ(server.frames_of(1)[0].payload, write_compact(auth("abc")));
}

// Frames from the relay that the client must refuse: the last error names the cause, the
// relay is told with the matching close code, and the loop connects again.
TEST_F(RelayTest, RefusedFramesFromTheRelayNameTheirCause) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::string> cause;   // none: accepted, the connection stays
    std::optional<std::uint16_t> code;  // the close code the relay gets
  };
  const std::size_t limit = 16u * 1024 * 1024;
  const std::vector<Case> cases = {
      {"16 MiB exactly", std::string(limit, 'x'), std::nullopt, std::nullopt},
      {"over 16 MiB", std::string(limit + 1, 'x'),
       "The WebSocket message exceeded the locally configured limit", 1009},
      {"not UTF-8", "ok \xff\xfe", "The WebSocket frame payload was not valid utf8", 1007},
  };
  RelayServer server;
  ASSERT_TRUE(run(relay_connect("abc")).ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(eventually(relay_live));
    const int conn = server.newest();
    server.send_text(c.text, conn);
    if (!c.cause) {
      // Still live: a message sent after it goes out on the same connection.
      ASSERT_TRUE(run(relay_send(Json{{"type", "still"}})).ok());
      ASSERT_TRUE(eventually([&] { return texts_after_auth(server.frames_of(conn)) == 1; }));
      EXPECT_TRUE(relay_live());
      continue;
    }
    const std::string error = "stream error: " + *c.cause;
    ASSERT_TRUE(eventually([&] { return has_line(error); }));
    // The loop logs the end of the connection before it records the error.
    ASSERT_TRUE(eventually([&] { return last_error_raw().value_or("") == error; })) << last_error_raw().value_or("");
    ASSERT_TRUE(eventually([&] {
      auto f = server.frames_of(conn);
      return !f.empty() && f.back().op == Op::close;
    }));
    EXPECT_EQ(server.frames_of(conn).back().code, c.code);
    ASSERT_TRUE(eventually([&] { return server.newest() == conn + 1; }));
  }
}

}  // namespace
}  // namespace zc::test
