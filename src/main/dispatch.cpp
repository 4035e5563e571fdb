/*
 * Routes each page command by name in one of three ways. Task commands are looked up in a fixed
 * table, and each entry reads the call's arguments through `Args` and awaits the command's body.
 * `start_task` runs that on the run time, turns exceptions and running out of memory into error
 * answers, and then replies. The two browser commands hand their reply to the URL opener, which
 * answers from its own thread. The rest run inline and are answered before `invoke_handler`
 * returns.
 */
#include "main/dispatch.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "lcu/current_summoner.h"
#include "lcu/game_state.h"
#include "lcu/status.h"
#include "main/shell_commands.h"
#include "relay/commands.h"
#include "runtime/runtime.h"
#include "sync/commands.h"

namespace zc {

namespace {

// ---- typed argument readers ----

class Args {
 public:
  // Holds references only, not copies, so an `Args` is usable only while the `Call` it was built
  // from is alive and unchanged.
  Args(const Call& c) : name_(c.name), args_(c.args) {}

  // Every reader starts here and its failures name the key. A call with no arguments, or with
  // arguments that are not an object, fails as "not a JSON object"; `{}` fails as "missing
  // required key".
  Result<const Json*> member(const char* key) const {
    if (!args_ || !args_->is_object()) return fail(key, "the arguments are not a JSON object");
    auto it = args_->find(key);
    if (it == args_->end()) return fail(key, std::string("missing required key ") + key);
    return &*it;
  }

  Result<std::string> text(const char* key) const {
    auto v = member(key);
    if (!v) return std::move(v).take_error();
    if (!v.value()->is_string()) return fail(key, "invalid type: " + kind(*v.value()) + ", expected a string");
    return v.value()->get<std::string>();
  }

  Result<bool> boolean(const char* key) const {
    auto v = member(key);
    if (!v) return std::move(v).take_error();
    if (!v.value()->is_boolean()) return fail(key, "invalid type: " + kind(*v.value()) + ", expected a boolean");
    return v.value()->get<bool>();
  }

  // Takes both JSON integer kinds: an unsigned number as it is, and a signed one only when it is
  // not negative. For example, -1 fails with "invalid value: -1, expected u64", while 1.5 or "5"
  // fail as an invalid type.
  Result<std::uint64_t> u64(const char* key) const {
    auto v = member(key);
    if (!v) return std::move(v).take_error();
    const Json& j = *v.value();
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
    if (j.is_number_integer()) return fail(key, "invalid value: " + write_compact(j) + ", expected u64");
    return fail(key, "invalid type: " + kind(j) + ", expected u64");
  }

  // All or nothing: the first element that is not a string fails the whole key, naming that
  // element's kind. An empty array gives an empty list.
  Result<std::vector<std::string>> texts(const char* key) const {
    auto v = member(key);
    if (!v) return std::move(v).take_error();
    const Json& j = *v.value();
    if (!j.is_array()) return fail(key, "invalid type: " + kind(j) + ", expected a sequence");
    std::vector<std::string> out;
    out.reserve(j.size());
    for (const auto& e : j) {
      if (!e.is_string()) return fail(key, "invalid type: " + kind(e) + ", expected a string");
      out.push_back(e.get<std::string>());
    }
    return out;
  }

  Result<Json> any(const char* key) const {
    auto v = member(key);
    if (!v) return std::move(v).take_error();
    return *v.value();
  }

 private:
  // For example, key `puuid` on command `games_sync` gives "invalid args `puuid` for command
  // `games_sync`: missing required key puuid".
  Error fail(const char* key, const std::string& why) const {
    return Error{"invalid args `" + std::string(key) + "` for command `" + name_ + "`: " + why};
  }
  // Scalars show their value (a string keeps its quotes, as in string "abc"), while arrays and
  // objects are named without their contents.
  static std::string kind(const Json& j) {
    switch (j.type()) {
      case Json::value_t::null: return "null";
      case Json::value_t::boolean: return "boolean `" + write_compact(j) + "`";
      case Json::value_t::string: return "string " + write_compact(j);
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned: return "integer `" + write_compact(j) + "`";
      case Json::value_t::number_float: return "floating point `" + write_compact(j) + "`";
      case Json::value_t::array: return "sequence";
      case Json::value_t::object: return "map";
      default: return "value";
    }
  }
  const std::string& name_;
  const std::optional<Json>& args_;
};

// A success carries the value as compact JSON text, and a failure carries the error text as it is.
Answer to_answer(const Result<Json>& r) {
  if (r) return Answer{true, write_compact(r.value())};
  return Answer{false, r.error()};
}

// Keeps insertion order, so `game_viewport` comes out as x, y, width, height. It uses no
// indentation and no ASCII escaping, and replaces invalid UTF-8 instead of throwing.
Answer to_answer(const Result<nlohmann::ordered_json>& r) {
  if (r) return Answer{true, r.value().dump(-1, ' ', false, Json::error_handler_t::replace)};
  return Answer{false, r.error()};
}

// A command that runs out of memory (a huge answer under a memory limit) answers the
// system's text for it, and the program goes on.
Answer out_of_memory_answer() { return Answer{false, std::strerror(ENOMEM)}; }

// Runs `read` (which reads the arguments and, when they are fine, answers the body's task)
// on the run time and delivers its answer.
template <class Read>
void start_task(Call call, Read read) {
  // `call` and `read` are by-value parameters of the coroutine, so they live in its frame for the
  // whole task. That keeps the `const Call&` given to `read` valid across every suspension.
  rt::spawn([](Call call, Read read) -> rt::Task<void> {
    Result<Json> r = Error{"internal error"};
    bool out_of_memory = false;
    try {
      r = co_await read(call);
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    } catch (const std::exception& e) {
      r = Error{e.what()};
    }
    Answer answer;
    // Turning a huge result into text can itself run out of memory, so a second `bad_alloc` here
    // also becomes the ENOMEM answer.
    try {
      answer = out_of_memory ? out_of_memory_answer() : to_answer(r);
    } catch (const std::bad_alloc&) {
      answer = out_of_memory_answer();
    }
    // The single reply for the call, sent after every failure has been mapped to an answer.
    call.reply(std::move(answer));
  }(std::move(call), std::move(read)));
}

// Maps a reader's failure to an immediate answer inside a task.
#define ZC_ARG(var, expr)                                  \
  auto var##_r = (expr);                                   \
  if (!var##_r) co_return std::move(var##_r).take_error(); \
  auto var = std::move(var##_r).value()

using TaskRead = rt::Task<Result<Json>> (*)(const Call&);

// These and the three argument-free relay readers are not coroutines. They return the body's task
// directly and ignore the call.
rt::Task<Result<Json>> task_get_lcu_status(const Call&) { return lcu::get_lcu_status(); }
rt::Task<Result<Json>> task_get_game_state(const Call&) { return lcu::get_game_state(); }
rt::Task<Result<Json>> task_get_current_summoner(const Call&) { return lcu::get_current_summoner(); }

// Keys are read in this order and the first failure ends the task, so a call missing both `puuid`
// and `tagLine` reports only `puuid`.
rt::Task<Result<Json>> task_link_account(const Call& c) {
  Args a(c);
  sync::LinkAccountArgs args;
  ZC_ARG(puuid, a.text("puuid"));
  ZC_ARG(game_name, a.text("gameName"));
  ZC_ARG(tag_line, a.text("tagLine"));
  ZC_ARG(level, a.u64("summonerLevel"));
  ZC_ARG(phase, a.text("gamePhase"));
  ZC_ARG(requires_code, a.boolean("requiresCode"));
  // The braces fill `LinkAccountArgs` in its declared member order, so these values must stay in
  // that order.
  args = {std::move(puuid), std::move(game_name), std::move(tag_line), level, std::move(phase), requires_code};
  co_return co_await sync::link_account(std::move(args));
}
// The temporary `Args` lives only to the end of the reading expression, which is enough because
// the readers return copies.
rt::Task<Result<Json>> task_rank_past_sync(const Call& c) {
  ZC_ARG(extra, Args(c).texts("extra"));
  co_return co_await sync::rank_past_sync(std::move(extra));
}
rt::Task<Result<Json>> task_games_sync(const Call& c) {
  ZC_ARG(puuid, Args(c).text("puuid"));
  co_return co_await sync::games_sync(std::move(puuid));
}
rt::Task<Result<Json>> task_replays_sync(const Call& c) {
  Args a(c);
  ZC_ARG(puuid, a.text("puuid"));
  ZC_ARG(enabled, a.boolean("enabled"));
  co_return co_await sync::replays_sync(std::move(puuid), enabled);
}
rt::Task<Result<Json>> task_relay_connect(const Call& c) {
  ZC_ARG(code, Args(c).text("sessionCode"));
  co_return co_await relay::relay_connect(std::move(code));
}
rt::Task<Result<Json>> task_relay_update_code(const Call& c) {
  ZC_ARG(code, Args(c).text("sessionCode"));
  co_return co_await relay::relay_update_code(std::move(code));
}
// Any JSON value is accepted here, null included, as long as the key is present.
rt::Task<Result<Json>> task_relay_send(const Call& c) {
  ZC_ARG(message, Args(c).any("message"));
  co_return co_await relay::relay_send(std::move(message));
}
rt::Task<Result<Json>> task_relay_disconnect(const Call&) { return relay::relay_disconnect(); }
rt::Task<Result<Json>> task_relay_status(const Call&) { return relay::relay_status(); }
rt::Task<Result<Json>> task_relay_last_error(const Call&) { return relay::relay_last_error(); }

#undef ZC_ARG

struct TaskCommand {
  std::string_view name;
  TaskRead read;
};
// The count must match the entries. An extra initializer fails to compile, while a missing one
// would leave an entry with an empty name and a null function. Lookup scans in this order and the
// first match wins.
constexpr std::array<TaskCommand, 13> TASK_COMMANDS{{
    {"get_lcu_status", task_get_lcu_status},
    {"get_game_state", task_get_game_state},
    {"get_current_summoner", task_get_current_summoner},
    {"link_account", task_link_account},
    {"rank_past_sync", task_rank_past_sync},
    {"games_sync", task_games_sync},
    {"replays_sync", task_replays_sync},
    {"relay_connect", task_relay_connect},
    {"relay_update_code", task_relay_update_code},
    {"relay_send", task_relay_send},
    {"relay_disconnect", task_relay_disconnect},
    {"relay_status", task_relay_status},
    {"relay_last_error", task_relay_last_error},
}};

// The two inline commands that hand a text to the URL opener: they read their arguments and
// start at once, and answer from the opener's thread once it has reported, so that the main
// loop never waits on the opener. False when `c` is neither.
bool run_with_opener(Call& c) {
  namespace sc = shell_commands;
  // Wraps the shell's raw reply so that the opener's `Result` becomes an `Answer` by the same
  // rules as every other command.
  const auto later = [](std::function<void(Answer)> reply) -> sc::LaterAnswer {
    return [reply = std::move(reply)](Result<Json> r) { reply(to_answer(r)); };
  };
  // `c.reply` is moved into the later answer and is empty afterwards. Returning true keeps
  // `invoke_handler` from touching the call again.
  if (c.name == "start_auth_flow") {
    sc::start_auth_flow(later(std::move(c.reply)));
    return true;
  }
  if (c.name == "open_browser") {
    // An argument error is answered at once on this thread, and no opener is started for it.
    auto url = Args(c).text("url");
    if (!url) c.reply(Answer{false, url.error()});
    else sc::open_browser(url.value(), later(std::move(c.reply)));
    return true;
  }
  return false;
}

// Inline commands: read the arguments, run the body, answer. None when `name` is not one.
std::optional<Answer> run_inline(const Call& c) {
  namespace sc = shell_commands;
  const std::string& n = c.name;
  Args a(c);
  if (n == "signout") return to_answer(sc::signout());
  if (n == "get_session") return to_answer(sc::get_session());
  if (n == "set_close_hides") {
    // Without the close-to-hide flag supplied with the call, this answers an error and never reads
    // `on`.
    if (!c.close_hides) return Answer{false, "state not managed for field `state` on command `set_close_hides`"};
    auto on = a.boolean("on");
    if (!on) return Answer{false, on.error()};
    return to_answer(sc::set_close_hides(*c.close_hides, on.value()));
  }
  if (n == "launched_quiet") return to_answer(sc::launched_quiet());
  // Runs inline, so the main loop waits while its discovery scans run.
  if (n == "bench_lcu") return to_answer(sc::bench_lcu());
  if (n == "game_viewport") return to_answer(sc::game_viewport());
  if (n == "league_covers_us") {
    if (!c.window) return Answer{false, "could not determine the calling window of command `league_covers_us`"};
    return to_answer(sc::league_covers_us(*c.window));
  }
  return std::nullopt;
}

}  // namespace

// Tries the task table first, then the opener commands, then the inline ones. A false return means
// no reply was sent.
bool invoke_handler(Call call) {
  for (const auto& t : TASK_COMMANDS) {
    if (t.name == call.name) {
      start_task(std::move(call), t.read);
      return true;
    }
  }
  if (run_with_opener(call)) return true;
  std::optional<Answer> answer;
  try {
    answer = run_inline(call);
  } catch (const std::bad_alloc&) {
    answer = out_of_memory_answer();  // only a command's body allocates
  }
  // An empty answer means the name is none of the inline commands.
  if (answer) {
    call.reply(std::move(*answer));
    return true;
  }
  return false;
}

}  // namespace zc
