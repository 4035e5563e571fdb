// The bound on each of `get_game_state`'s three client reads (gameflow, champion select,
// live data): against a client that accepts each request and never answers, every call
// still ends. The three calls run at once, so the test takes one bound, not three.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/call_command.h"
#include "support/mock_client.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kSilent = 1h;  // far beyond the bound: the client never answers

TEST(GameStateBound, EachOfTheThreeReadsOfASilentClientEnds) {
  TempAppData appdata;
  MockClient client;
  LiveGame live;
  live.data(Reply{200, "{}", {}, kSilent});
  client.route("/lol-champ-select/v1/session", Reply{200, "{}", {}, kSilent});
  // The first gameflow read never ends; the second leads to champion select, the third to
  // the live data, both of which never answer either.
  auto reads = std::make_shared<int>(0);
  client.route("/lol-gameflow/v1/gameflow-phase", [reads](const RecordedRequest&) {
    switch ((*reads)++) {
      case 0: return Reply{200, "\"None\"", {}, kSilent};
      case 1: return Reply::json("ChampSelect");
      default: return Reply::json("InProgress");
    }
  });

  std::vector<std::future<Answer>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::async(std::launch::async, [] { return call_command("get_game_state"); }));
    // One after another, so each call's gameflow read is in before the next call starts.
    auto until = std::chrono::steady_clock::now() + 60s;
    while (client.requests_to("/lol-gameflow/v1/gameflow-phase").size() < static_cast<std::size_t>(i + 1)) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "call " << i << " read no gameflow";
      std::this_thread::sleep_for(5ms);
    }
  }
  std::vector<Answer> answers;
  for (auto& c : calls) {
    ASSERT_EQ(c.wait_for(150s), std::future_status::ready) << "a read of a silent client has no bound";
    answers.push_back(c.get());
  }
  int timed_out = 0, in_progress = 0;
  for (const auto& a : answers) {
    if (!a.ok && a.text.find("timed out") != std::string::npos) ++timed_out;
    else if (a.ok && a.text == R"({"detail":null,"phase":"InProgress"})") ++in_progress;
    else ADD_FAILURE() << "unexpected answer: " << a.ok << " " << a.text;
  }
  EXPECT_EQ(timed_out, 2) << "the gameflow and the champion-select reads end with the time-out";
  EXPECT_EQ(in_progress, 1) << "the live-data read ends as live data without detail";
  EXPECT_EQ(client.requests_to("/lol-champ-select/v1/session").size(), 1u);
  EXPECT_EQ(live.server().request_count(), 1u);
}

}  // namespace
}  // namespace zc::test
