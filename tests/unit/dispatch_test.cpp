// The dispatcher: names, argument reading and answers, without any window.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "main/dispatch.h"

using namespace zc;
using namespace std::chrono_literals;

namespace {

struct Outcome {
  bool handled;
  std::optional<Answer> answer;  // none: no answer within the wait
};

Outcome dispatch(const std::string& name, std::optional<Json> args, CloseHides* flag = nullptr) {
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.close_hides = flag;
  c.reply = [p](Answer a) { p->set_value(std::move(a)); };
  bool handled = invoke_handler(std::move(c));
  if (!handled) return {false, std::nullopt};
  if (f.wait_for(10s) != std::future_status::ready) return {true, std::nullopt};
  return {true, f.get()};
}

bool is_arg_error(const Outcome& o, const std::string& key, const std::string& command) {
  return o.handled && o.answer && !o.answer->ok &&
         o.answer->text.find("`" + key + "`") != std::string::npos &&
         o.answer->text.find(command) != std::string::npos;
}

TEST(Dispatch, OnlyExactNamesAreHandled) {
  for (const char* name : {"Get_lcu_status", "get_lcu_status ", "GET_GAME_STATE", "", "plugin:window|close"}) {
    EXPECT_FALSE(dispatch(name, Json::object()).handled) << name;
  }
  EXPECT_TRUE(dispatch("relay_status", Json::object()).handled);
}

TEST(Dispatch, UnknownCommandTextNamesTheCommand) {
  EXPECT_NE(unknown_command_text("nope").find("nope"), std::string::npos);
}

struct ArgCase {
  const char* command;
  Json args;
  const char* bad_key;  // nullptr: the arguments are accepted
};

TEST(Dispatch, ReadsArgumentsInTableOrderWithExactTypes) {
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

TEST(Dispatch, RawByteArgumentsFailOnlyCommandsThatReadArguments) {
  auto o = dispatch("games_sync", std::nullopt);
  EXPECT_TRUE(is_arg_error(o, "puuid", "games_sync"));
  auto s = dispatch("relay_status", std::nullopt);
  ASSERT_TRUE(s.answer);
  EXPECT_EQ(s.answer->text.find("invalid args"), std::string::npos);
}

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
  auto unmanaged = dispatch("set_close_hides", Json{{"on", false}}, nullptr);
  ASSERT_TRUE(unmanaged.answer);
  EXPECT_FALSE(unmanaged.answer->ok);
}

}  // namespace
