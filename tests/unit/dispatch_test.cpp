// The dispatcher: names, argument reading and answers, without any window.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include "main/dispatch.h"
#include "support/recording_opener.h"
#include "support/temp_env.h"

namespace zc {
using namespace std::chrono_literals;

namespace {

// Outcome of one dispatch as the tests see it: whether invoke_handler took the name, and the first
// answer if one came.
struct Outcome {
  bool handled;
  std::optional<Answer> answer;  // none: no answer within the wait
};

// Sends one call and waits up to 10 s for its answer. An unknown name returns at once with no
// answer. A handled name that never replies gives handled with no answer, so the test fails
// instead of hanging.
Outcome dispatch(const std::string& name, std::optional<Json> args, CloseHides* flag = nullptr) {
  // The promise is shared with the reply callback, which may run on another thread after this
  // function has returned, so the callback must keep it alive.
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.close_hides = flag;
  c.reply = [p](Answer a) { p->set_value(std::move(a)); };
  bool handled = invoke_handler(std::move(c));
  // Unhandled calls are never answered, so waiting on the future here would only burn the full 10
  // s.
  if (!handled) return {false, std::nullopt};
  if (f.wait_for(10s) != std::future_status::ready) return {true, std::nullopt};
  return {true, f.get()};
}

// An argument error is a handled, failed answer whose text names both the key in backticks and the
// command. For example, games_sync with a missing puuid needs "`puuid`" and "games_sync" in the
// text.
bool is_arg_error(const Outcome& o, const std::string& key, const std::string& command) {
  return o.handled && o.answer && !o.answer->ok &&
         o.answer->text.find("`" + key + "`") != std::string::npos &&
         o.answer->text.find(command) != std::string::npos;
}

// Names match exactly: other case, a trailing space, the empty name and a plugin-style name all
// return false, while relay_status is taken.
TEST(Dispatch, OnlyExactNamesAreHandled) {
  for (const char* name : {"Get_lcu_status", "get_lcu_status ", "GET_GAME_STATE", "", "plugin:window|close"}) {
    EXPECT_FALSE(dispatch(name, Json::object()).handled) << name;
  }
  EXPECT_TRUE(dispatch("relay_status", Json::object()).handled);
}

// The nine commands answered on the calling thread, and the thirteen run as tasks.
const char* const kInline[] = {"signout", "get_session", "start_auth_flow", "open_browser", "set_close_hides",
                               "launched_quiet", "bench_lcu", "game_viewport", "league_covers_us"};
// Together with kInline these lists must name 22 commands, which the test below asserts first.
const char* const kTasks[] = {"get_lcu_status", "get_game_state", "get_current_summoner", "link_account",
                              "rank_past_sync", "games_sync", "replays_sync", "relay_connect",
                              "relay_update_code", "relay_send", "relay_disconnect", "relay_status",
                              "relay_last_error"};

// Each of the 22 names, given an empty object, must be answered exactly once, and from the thread
// its kind of command implies.
TEST(Dispatch, AllTwentyTwoNamesAreHandledAndAnsweredOnce) {
  // Empty arguments: the commands that read one fail on it; the others run offline (no
  // client, no session, no relay, no display, a stand-in URL opener).
  test::TempAppData appdata;
  // The opener lives for the whole loop, because start_auth_flow answers from the opener's thread.
  test::RecordingOpener opener;
  test::ScopedEnv no_mock("ZOBRIN_MOCK_LCU", std::nullopt);
  test::ScopedEnv no_display("DISPLAY", std::nullopt);
  CloseHides flag;
  // Fails at once if a name is added to one list without the count being kept at 22.
  ASSERT_EQ(std::size(kInline) + std::size(kTasks), 22u);
  // The inline names run first, then the task names. `task` picks both the list and the thread
  // check below.
  for (bool task : {false, true}) {
    for (const char* name : task ? std::vector<const char*>(std::begin(kTasks), std::end(kTasks))
                                 : std::vector<const char*>(std::begin(kInline), std::end(kInline))) {
      SCOPED_TRACE(name);
      // The counter and promise are shared with the reply, so a late second reply still touches
      // live objects. Only the first reply sets the promise: a duplicate is counted instead of
      // making set_value throw.
      auto answers = std::make_shared<std::atomic<int>>(0);
      auto done = std::make_shared<std::promise<std::thread::id>>();
      auto answered_on = done->get_future();
      Call c;
      c.name = name;
      c.args = Json::object();
      c.close_hides = &flag;
      c.reply = [answers, done](Answer) {
        if (answers->fetch_add(1) == 0) done->set_value(std::this_thread::get_id());
      };
      ASSERT_TRUE(invoke_handler(std::move(c)));
      // 20 s bounds the slowest offline body; a timeout is reported as "not answered".
      ASSERT_EQ(answered_on.wait_for(20s), std::future_status::ready) << "not answered";
      // The sign-in answers once the URL opener has reported, from the opener's thread.
      const bool from_opener = std::string_view(name) == "start_auth_flow";
      // Three cases. Task commands answer from a runtime thread. start_auth_flow answers from the
      // opener's thread. Every other inline command answers on this thread, before invoke_handler
      // returned.
      if (task) EXPECT_NE(answered_on.get(), std::this_thread::get_id()) << "a task answers from the run time";
      else if (from_opener) EXPECT_NE(answered_on.get(), std::this_thread::get_id()) << "the caller waited for the opener";
      else EXPECT_EQ(answered_on.get(), std::this_thread::get_id()) << "answered before the dispatcher returned";
      // The pause gives a duplicate reply time to arrive before the count is checked.
      std::this_thread::sleep_for(20ms);
      EXPECT_EQ(answers->load(), 1);
    }
  }
}

// A listening socket that never accepts: the kernel completes connections into its backlog,
// so a client's request is taken and never answered.
struct SilentListener {
  // If socket() fails, fd is -1, bind fails below and port stays 0, which the test checks.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  SilentListener() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Loopback with port 0 lets the kernel pick a free port, which getsockname then reads back.
    // Any failed step leaves port at 0.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 16) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  // Closing the socket drops the connections still waiting in its backlog.
  ~SilentListener() { ::close(fd); }
};

// The mock points at a listener that never answers, so the status probe can only end by its own
// time-out. Its reply must therefore come after invoke_handler returned.
TEST(Dispatch, ATaskCommandAnswersAfterTheDispatcherReturned) {
  SilentListener mock;
  ASSERT_NE(mock.port, 0);
  // The mock value has the form "port:token", for example "40123:tok".
  test::ScopedEnv env("ZOBRIN_MOCK_LCU", std::to_string(mock.port) + ":tok");
  // Set right after invoke_handler returns and read by the reply. A true value in the answer
  // proves the reply came later.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::promise<std::pair<bool, Answer>>>();
  auto fut = done->get_future();
  Call c;
  c.name = "get_lcu_status";
  c.args = Json::object();
  c.reply = [returned, done](Answer a) { done->set_value({returned->load(), std::move(a)}); };
  EXPECT_TRUE(invoke_handler(std::move(c)));
  returned->store(true);
  ASSERT_EQ(fut.wait_for(20s), std::future_status::ready);
  auto [after_return, answer] = fut.get();
  EXPECT_TRUE(after_return) << "the probe waited inside the dispatcher";
  // The fixed answer for a mock that accepts connections but never responds.
  EXPECT_EQ(answer, (Answer{false, "Mock LCU not reachable"}));
}

TEST(Dispatch, UnknownCommandTextNamesTheCommand) {
  EXPECT_NE(unknown_command_text("nope").find("nope"), std::string::npos);
}

// One argument-reading case: the command, its arguments, and the key its error must name.
struct ArgCase {
  const char* command;
  Json args;
  const char* bad_key;  // nullptr: the arguments are accepted
};

TEST(Dispatch, ReadsArgumentsInTableOrderWithExactTypes) {
  // Holds every key link_account reads, each with an accepted type. The cases change one key with
  // `with` or drop one with `without`.
  Json link = {{"puuid", "p"}, {"gameName", "g"}, {"tagLine", "t"}, {"summonerLevel", 0},
               {"gamePhase", "None"}, {"requiresCode", false}};
  auto with = [&](const char* key, Json v) {
    Json j = link;
    j[key] = std::move(v);
    return j;
  };
  auto without = [&](const char* key) {
    Json j = link;
    j.erase(key);
    return j;
  };
  // summonerLevel must be a non-negative integer: 30.0, -1 and "30" all fail. A JSON null counts
  // as present for relay_send's message, but not for games_sync's puuid or open_browser's url.
  const std::vector<ArgCase> cases = {
      {"link_account", link, nullptr},
      {"link_account", with("summonerLevel", 30.0), "summonerLevel"},
      {"link_account", with("summonerLevel", -1), "summonerLevel"},
      {"link_account", with("summonerLevel", "30"), "summonerLevel"},
      // The first bad argument decides: the later ones are not read.
      {"link_account", [&] { Json j = with("summonerLevel", -1); j["gamePhase"] = 5; j.erase("requiresCode"); return j; }(), "summonerLevel"},
      {"link_account", without("puuid"), "puuid"},
      {"link_account", with("requiresCode", 1), "requiresCode"},
      {"rank_past_sync", {{"extra", Json::array()}}, nullptr},
      {"rank_past_sync", Json::object(), "extra"},
      {"rank_past_sync", {{"extra", {"a", 1}}}, "extra"},
      {"rank_past_sync", {{"extra", nullptr}}, "extra"},
      {"games_sync", Json::object(), "puuid"},
      {"games_sync", {{"puuid", nullptr}}, "puuid"},
      {"replays_sync", {{"puuid", "p"}, {"enabled", "true"}}, "enabled"},
      {"relay_send", {{"message", nullptr}}, nullptr},
      {"relay_send", Json::object(), "message"},
      {"relay_connect", {{"sessionCode", 1}}, "sessionCode"},
      {"relay_update_code", Json::object(), "sessionCode"},
      {"open_browser", {{"url", nullptr}}, "url"},
  };
  // Accepted cases are only checked not to be argument errors, since offline their bodies may fail
  // for other reasons.
  for (const auto& c : cases) {
    auto o = dispatch(c.command, c.args);
    ASSERT_TRUE(o.handled) << c.command;
    ASSERT_TRUE(o.answer) << c.command << " was not answered";
    if (c.bad_key) {
      EXPECT_TRUE(is_arg_error(o, c.bad_key, c.command)) << c.command << " " << c.args.dump() << " -> " << o.answer->text;
    } else {
      // Accepted arguments reach the body, whose answer is not an argument error.
      EXPECT_EQ(o.answer->text.find("invalid args"), std::string::npos) << c.command << " -> " << o.answer->text;
    }
  }
}

// With no JSON arguments (nullopt), games_sync fails on puuid. relay_status reads no arguments, so
// it still runs its body.
TEST(Dispatch, RawByteArgumentsFailOnlyCommandsThatReadArguments) {
  auto o = dispatch("games_sync", std::nullopt);
  EXPECT_TRUE(is_arg_error(o, "puuid", "games_sync"));
  auto s = dispatch("relay_status", std::nullopt);
  ASSERT_TRUE(s.answer);
  EXPECT_EQ(s.answer->text.find("invalid args"), std::string::npos);
}

// With a managed flag, true is stored and answered ok with the text "null". Non-boolean values are
// rejected and leave the flag as it was.
TEST(Dispatch, SetCloseHidesNeedsABooleanAndTheManagedFlag) {
  CloseHides flag;
  auto on = dispatch("set_close_hides", Json{{"on", true}}, &flag);
  ASSERT_TRUE(on.answer);
  EXPECT_EQ(*on.answer, (Answer{true, "null"}));
  EXPECT_TRUE(flag.on);
  for (Json bad : {Json(1), Json("true"), Json(nullptr)}) {
    auto o = dispatch("set_close_hides", Json{{"on", bad}}, &flag);
    EXPECT_TRUE(is_arg_error(o, "on", "set_close_hides")) << bad.dump();
    EXPECT_TRUE(flag.on) << "the flag keeps its value";
  }
  // Without a managed flag (nullptr) the call fails even with a valid boolean.
  auto unmanaged = dispatch("set_close_hides", Json{{"on", false}}, nullptr);
  ASSERT_TRUE(unmanaged.answer);
  EXPECT_FALSE(unmanaged.answer->ok);
}

}  // namespace

}  // namespace zc
