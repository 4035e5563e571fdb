// A page's relay session played through zobrin-invoke --script, with the shipped limits
// (3 s retry pause), against our WSS relay: what the wire carries and in which order.
#include "relay_support.h"

#include <cstdio>
#include <map>

namespace zc::test {
namespace {

// Runs zobrin-invoke with `script` and answers its output lines by script line number.
std::map<int, Json> run_script(const std::filesystem::path& script) {
  std::string cmd = std::string(ZOBRIN_BINARY_DIR) + "/zobrin-invoke --script " + script.string();
  std::map<int, Json> out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  while (std::fgets(buf, sizeof buf, p)) {
    auto v = parse_json(buf);
    if (v && v->contains("line")) out[(*v)["line"].get<int>()] = *v;
  }
  pclose(p);
  return out;
}

TEST_F(RelayTest, PageSessionThroughZobrinInvoke) {
  RelayServer server;
  std::filesystem::path script = app_.base() / "relay.script";
  write_text(script,
             "relay_connect {\"sessionCode\":\"abc\"}\n"                                               // 1
             "sleep 1500\n"                                                                          // 2
             "relay_send {\"message\":{\"type\":\"session_update\",\"sessionId\":\"p1\",\"data\":{\"b\":1,\"a\":[2]}}}\n"  // 3
             "sleep 100\n"                                                                           // 4
             "relay_update_code {\"sessionCode\":\"xyz\"}\n"                                         // 5
             "sleep 1500\n"                                                                          // 6
             "relay_send {\"message\":{\"type\":\"lost\"}}\n"                                        // 7
             "sleep 3500\n"                                                                          // 8
             "relay_send {\"message\":{\"type\":\"after\"}}\n"                                       // 9
             "sleep 200\n"                                                                           // 10
             "relay_disconnect\n"                                                                    // 11
             "sleep 1000\n"                                                                          // 12
             "relay_status\n"                                                                        // 13
             "relay_last_error\n");                                                                  // 14
  std::map<int, Json> answers;
  std::thread invoke([&] { answers = run_script(script); });
  // Drop the first connection once the page's message and the new code are through.
  bool dropped = eventually([&] { return server.frames_of(1).size() == 3; }, 20s);
  auto drop_at = std::chrono::steady_clock::now();
  if (dropped) server.drop(1);
  invoke.join();
  ASSERT_TRUE(dropped);

  auto ok = [](Json v) { return Json{{"ok", v}}; };
  auto answer = [&](int line) {
    Json a = answers.count(line) ? answers[line] : Json();
    if (a.is_object()) a.erase("line");
    return a;
  };
  EXPECT_EQ(answer(1), ok(nullptr));
  EXPECT_EQ(answer(3), ok(nullptr));
  EXPECT_EQ(answer(5), ok(nullptr));
  EXPECT_EQ(answer(7), (Json{{"err", "Not connected (stream ended)"}}));
  EXPECT_EQ(answer(9), ok(nullptr));
  EXPECT_EQ(answer(11), ok(nullptr));
  EXPECT_EQ(answer(13), ok(false));

  auto c1 = server.frames_of(1);
  ASSERT_EQ(c1.size(), 3u);
  EXPECT_EQ(c1[0].payload, R"({"deviceToken":null,"sessionCode":"abc","token":"tok-1","type":"auth","userId":42})");
  EXPECT_EQ(c1[1].payload, R"({"data":{"a":[2],"b":1},"sessionId":"p1","type":"session_update"})");
  EXPECT_EQ(c1[2].payload, R"({"deviceToken":null,"sessionCode":"xyz","token":"tok-1","type":"auth","userId":42})");
  // The second connection: "auth" with the code stored by relay_update_code, the page's
  // message, then the Close frame without status from relay_disconnect.
  // The relay records the Close once it has answered it, which may be after the script ended.
  ASSERT_TRUE(eventually([&] { return server.frames_of(2).size() >= 3; }));
  auto c2 = server.frames_of(2);
  ASSERT_EQ(c2.size(), 3u);
  EXPECT_EQ(c2[0].payload, R"({"deviceToken":null,"sessionCode":"xyz","token":"tok-1","type":"auth","userId":42})");
  EXPECT_EQ(c2[1].payload, R"({"type":"after"})");
  EXPECT_EQ(c2[2].op, RelayFrame::Op::close);
  EXPECT_FALSE(c2[2].code.has_value());
  // The reconnect came about one retry pause (3 s) after the drop.
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(c2[0].at - drop_at);
  EXPECT_GE(gap.count(), 2900);
  EXPECT_LE(gap.count(), 8000);
  EXPECT_EQ(server.max_open(), 1);
}

}  // namespace
}  // namespace zc::test
