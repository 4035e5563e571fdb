// The relay against a WebSocket server we did not write: npm "ws" over HTTPS with the
// test CA's certificate, run by Node.js.
#include "relay_support.h"

#include "support/node_peer.h"

namespace zc::test {
namespace {

using relay::relay_connect;
using relay::relay_disconnect;
using relay::relay_send;

class RelayWsPeer : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    if (!NodePeer::available()) GTEST_SKIP() << "node or tests/node_modules/ws missing (scripts/setup)";
    auto t = fast_timings();
    t.keepalive = 150ms;
    relay::set_relay_timings_for_tests(t);
    write_text(dir_.path() / "cert.pem", TestCa::shared().leaf_cert_pem());
    write_text(dir_.path() / "key.pem", TestCa::shared().leaf_key_pem());
    peer_.emplace("ws_relay.js", std::vector<std::string>{std::to_string(config::RELAY_PORT),
                                                          (dir_.path() / "cert.pem").string(),
                                                          (dir_.path() / "key.pem").string()});
    ASSERT_TRUE(peer_->wait_event("listening"));
  }
  // The frames the peer received, as {"id","op","payload"/"code"/"reason"} lines.
  std::vector<Json> frames(const std::string& op = "") const {
    std::vector<Json> out;
    for (auto& l : peer_->lines())
      if (l.value("event", "") == "frame" && (op.empty() || l.value("op", "") == op)) out.push_back(l);
    return out;
  }
  TempDir dir_;
  std::optional<NodePeer> peer_;
};

TEST_F(RelayWsPeer, HandshakeTextPingPongAndCloseHandshake) {
  ASSERT_TRUE(run(relay_connect("code-1")).ok());
  ASSERT_TRUE(peer_->wait_event("connection"));
  ASSERT_TRUE(eventually(relay_live));
  // The upgrade request as ws received it: exactly the five headers, for "/ws".
  Json conn;
  for (auto& l : peer_->lines())
    if (l.value("event", "") == "connection") conn = l;
  EXPECT_EQ(conn["url"], "/ws");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < conn["headers"].size(); i += 2) names.push_back(conn["headers"][i].get<std::string>());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Connection", "Host", "Sec-WebSocket-Key", "Sec-WebSocket-Version",
                                             "Upgrade"}));

  ASSERT_TRUE(run(relay_send(parse_json(R"({"type":"session_update","sessionId":"p","data":{"b":1,"a":2}})").value())).ok());
  ASSERT_TRUE(eventually([&] { return frames("text").size() == 2; }));
  auto texts = frames("text");
  EXPECT_EQ(parse_json(texts[0]["payload"].get<std::string>()).value(), auth("code-1"));
  EXPECT_EQ(texts[1]["payload"], R"({"data":{"a":2,"b":1},"sessionId":"p","type":"session_update"})");

  // ws's Ping is answered with the same payload; our keep-alive Pings are empty.
  peer_->send({{"cmd", "ping"}, {"payload", "are you there"}});
  ASSERT_TRUE(eventually([&] {
    for (auto& f : frames("pong"))
      if (f["payload"] == "are you there") return true;
    return false;
  }));
  ASSERT_TRUE(eventually([&] { return frames("ping").size() >= 2; }));
  for (auto& f : frames("ping")) EXPECT_EQ(f["payload"], "");

  // A close from ws with a code and reason, then a reconnect with "auth" first.
  peer_->send({{"cmd", "close"}, {"code", 4001}, {"reason", "bye \"now\""}});
  ASSERT_TRUE(eventually([] {
    return has_line(R"(connection closed by server: Some(CloseFrame { code: Library(4001), reason: "bye \"now\"" }))");
  }));
  ASSERT_TRUE(peer_->wait_event("connection", 2));
  ASSERT_TRUE(eventually([&] { return frames("text").size() == 3; }));
  EXPECT_EQ(frames("text")[2]["id"], 2);
  EXPECT_EQ(parse_json(frames("text")[2]["payload"].get<std::string>()).value(), auth("code-1"));

  // relay_disconnect: a Close without status (ws reports 1005), answered likewise.
  ASSERT_TRUE(eventually(relay_live));
  ASSERT_TRUE(run(relay_disconnect()).ok());
  ASSERT_TRUE(eventually([&] { return frames("close").size() == 2; }));
  EXPECT_EQ(frames("close")[1]["code"], 1005);
  EXPECT_EQ(frames("close")[1]["reason"], "");
  ASSERT_TRUE(eventually([] { return !relay_running(); }));
  EXPECT_TRUE(has_line("connection closed by server: None"));
}

TEST_F(RelayWsPeer, TerminatedConnectionIsStreamEndedAndReconnects) {
  ASSERT_TRUE(run(relay_connect("c")).ok());
  ASSERT_TRUE(peer_->wait_event("connection"));
  ASSERT_TRUE(eventually(relay_live));
  peer_->send({{"cmd", "drop"}});
  ASSERT_TRUE(eventually([] { return has_line("stream ended (no close frame)"); }));
  ASSERT_TRUE(peer_->wait_event("connection", 2));
  ASSERT_TRUE(eventually(relay_live));
}

}  // namespace
}  // namespace zc::test
