// The shell's rules without a display: the grant table, the asset table and the bridge's
// routing (with stand-in commands and operations).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/grants.h"
#include "main/dispatch.h"
#include "support/temp_env.h"

namespace zc::shell {
namespace {

// Each grant must be "plugin:<group>|<operation>". The group is the text between the seven
// characters of "plugin:" and the bar, e.g. "plugin:window|show" has its bar at 13, giving
// substr(7, 6) = "window".
TEST(Grants, OneTableOf117DistinctOperations) {
  auto grants = main_window_grants();
  EXPECT_EQ(grants.size(), 117u);
  // Duplicates would shrink the set below the table's size.
  std::set<std::string_view> distinct(grants.begin(), grants.end());
  EXPECT_EQ(distinct.size(), grants.size());
  std::map<std::string, int> per_group;
  for (auto g : grants) {
    ASSERT_TRUE(g.starts_with("plugin:")) << g;
    auto bar = g.find('|');
    ASSERT_NE(bar, std::string_view::npos) << g;
    ++per_group[std::string(g.substr(7, bar - 7))];
  }
  EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 8}, {"autostart", 3}, {"event", 4},
                                                   {"global-shortcut", 4}, {"image", 5}, {"menu", 22}, {"path", 8},
                                                   {"resources", 1}, {"tray", 12}, {"updater", 4}, {"webview", 4},
                                                   {"window", 42}}));
}

// A grant needs the exact name, the exact label "main" (case counts) and a local page. Window
// operations that are left out of the table, such as set_title, are refused, and a trailing space
// makes a name unknown.
TEST(Grants, CheckedAgainstWindowPageAndTable) {
  struct Case {
    std::string_view name, label;
    bool local, granted;
  };
  for (const Case& c : {
           Case{"plugin:window|show", "main", true, true},
           Case{"plugin:window|set_always_on_top", "main", true, true},
           Case{"plugin:autostart|enable", "main", true, true},
           Case{"plugin:global-shortcut|register", "main", true, true},
           Case{"plugin:event|listen", "main", true, true},
           Case{"plugin:window|set_title", "main", true, false},
           Case{"plugin:window|set_decorations", "main", true, false},
           Case{"plugin:window|start_dragging", "main", true, false},
           Case{"plugin:window|start_resize_dragging", "main", true, false},
           Case{"plugin:global-shortcut|register_all", "main", true, false},
           Case{"plugin:window|show", "other", true, false},
           Case{"plugin:window|show", "Main", true, false},
           Case{"plugin:window|show", "main", false, false},
           Case{"plugin:window|show ", "main", true, false},
       }) {
    EXPECT_EQ(is_granted(c.name, Caller{c.label, c.local}), c.granted) << c.name << " " << c.label << " " << c.local;
  }
  // The refusal text names the refused operation.
  EXPECT_NE(refusal_text("plugin:window|set_title").find("plugin:window|set_title"), std::string::npos);
}

TEST(Assets, ServesExactPathsDecodedAndNothingElse) {
  std::string ui = std::string(ZOBRIN_BINARY_DIR) + "/tests/ui/";
  auto html = test::read_text(ui + "index.html"), css = test::read_text(ui + "style.css");
  ASSERT_TRUE(html && css);
  auto table = packed_assets();
  ASSERT_EQ(table.size(), 2u);
  // Every stored asset must be smaller compressed than its decoded size.
  for (const auto& a : table) EXPECT_LT(a.brotli.size(), a.size) << a.path << " is stored compressed";

  auto index = serve_asset(table, "app://localhost/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->bytes, *html);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  // The query and fragment are dropped before the path is looked up.
  auto style = serve_asset(table, "app://localhost/style.css?x=1#top");
  ASSERT_TRUE(style);
  EXPECT_EQ(style->bytes, *css);
  EXPECT_EQ(style->content_type, "text/css; charset=utf-8");

  // Refused: the root, unknown files, dot segments whether raw or percent-encoded, an encoded or
  // doubled slash, a trailing slash, other letter case, a path only in the query, a host that
  // merely starts with "localhost", another host or scheme, and no path at all.
  for (std::string_view uri : {"app://localhost/", "app://localhost/nope.html", "app://localhost/../index.html",
                               "app://localhost/a/../index.html", "app://localhost/%2e%2e/index.html",
                               "app://localhost/%2Findex.html", "app://localhost//index.html",
                               "app://localhost/index.html/", "app://localhost/INDEX.HTML",
                               "app://localhost/nope?index.html", "app://localhostevil/index.html",
                               "app://other/index.html", "https://localhost/index.html", "app://localhost"}) {
    EXPECT_FALSE(serve_asset(table, uri)) << uri;
  }
}

TEST(Assets, DamagedStreamIsNotServed) {
  auto table = packed_assets();
  // Only the first half of the compressed stream, so decoding must fail and nothing partial may be
  // served.
  std::vector<unsigned char> cut(table[0].brotli.begin(), table[0].brotli.begin() + table[0].brotli.size() / 2);
  PackedAsset damaged{table[0].path, cut, table[0].size};
  EXPECT_FALSE(decode_asset(damaged));
  EXPECT_FALSE(serve_asset(std::span(&damaged, 1), "app://localhost/index.html"));
}

// A bridge with stand-ins: "echo" answers its arguments at once, "later" from another
// thread; everything else is unknown. The main thread is a queue the test drains.
struct Fixture {
  // Tasks posted for the main thread, guarded by m because "later" posts from a detached thread;
  // replies is only touched while drain runs the tasks on the test thread.
  std::vector<std::function<void()>> queue;
  std::mutex m;
  OperationRegistry ops;
  std::vector<std::string> replies;
  std::unique_ptr<Bridge> bridge;

  // `real_commands`: the program's dispatcher instead of the stand-in commands.
  explicit Fixture(bool real_commands = false) {
    // The only registered operation group, "window", whose "show" answers with its arguments as
    // compact JSON.
    ops.add(OperationGroup{"window", {{"show", [](const Json& args, const OperationContext&, OperationReply reply) {
                                         reply(Answer{true, write_compact(args)});
                                       }}},
                           {}});
    BridgeHost host;
    host.operations = &ops;
    host.commands = [](Call call) {
      if (call.name == "echo") {
        call.reply(Answer{true, write_compact(*call.args)});
        return true;
      }
      if (call.name == "later") {
        // The reply is copied into a detached thread so the answer arrives from another thread and
        // must pass through post_to_main.
        std::thread([reply = call.reply] { reply(Answer{false, "late"}); }).detach();
        return true;
      }
      return false;
    };
    // Set after the other commands so that it replaces them.
    if (real_commands) host.commands = zc::invoke_handler;
    host.post_to_main = [this](std::function<void()> task) {
      std::lock_guard lock(m);
      queue.push_back(std::move(task));
    };
    bridge = std::make_unique<Bridge>(std::move(host));
  }
  void send(std::string_view text, bool local = true) {
    bridge->handle(text, Caller{"main", local}, [this](std::string r) { replies.push_back(std::move(r)); });
  }
  // Runs at most 500 rounds with 2 ms sleeps. The queue is swapped out under the lock and run
  // without it, so tasks that post further tasks cannot deadlock.
  void drain(std::size_t expected) {
    for (int i = 0; i < 500 && replies.size() < expected; ++i) {
      std::vector<std::function<void()>> tasks;
      {
        std::lock_guard lock(m);
        tasks.swap(queue);
      }
      for (auto& t : tasks) t();
      if (replies.size() < expected) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
};

// Compared as a set because the thread's answer can come in any order. Compact output sorts keys
// ("b","a" becomes "a","b"), a call without args gets {}, set_title is refused by the grants, and
// menu|new is granted but has no operation group.
TEST(Bridge, RoutesAndAnswersWithTheCallId) {
  Fixture f;
  f.send(R"({"id":1,"name":"echo","args":{"b":1,"a":[2]}})");
  f.send(R"({"id":2,"name":"nothing_like_it"})");
  f.send(R"({"id":3,"name":"plugin:window|show","args":{"v":true}})");
  f.send(R"({"id":4,"name":"plugin:window|set_title","args":{"value":"x"}})");
  f.send(R"({"id":5,"name":"plugin:menu|new"})");
  f.send(R"({"id":6,"name":"later"})");
  f.send(R"({"id":7,"name":"echo"})");
  EXPECT_TRUE(f.replies.empty()) << "replies go out from the main thread's queue, never inside handle";
  f.drain(7);
  std::set<std::string> got(f.replies.begin(), f.replies.end());
  EXPECT_EQ(got, (std::set<std::string>{
                     R"({"id":1,"ok":true,"value":{"a":[2],"b":1}})",
                     R"({"id":2,"ok":false,"error":"command nothing_like_it not found"})",
                     R"({"id":3,"ok":true,"value":{"v":true}})",
                     R"({"id":4,"ok":false,"error":")" + refusal_text("plugin:window|set_title") + "\"}",
                     R"({"id":5,"ok":false,"error":"not supported on this platform"})",
                     R"({"id":6,"ok":false,"error":"late"})",
                     R"({"id":7,"ok":true,"value":{}})",
                 }));
  // Every call has been answered, so none is still held.
  EXPECT_EQ(f.bridge->in_flight(), 0u);
}

// The nine replies are the seven bad messages answered with id 0, one duplicate refusal for the
// second id 9, and the first call's own "late" answer.
TEST(Bridge, RefusesBadMessagesAndLeavesOthersAlone) {
  Fixture f;
  f.send(R"({"id":9,"name":"later"})");
  for (std::string_view bad : {"not json", "[1]", "{}", R"({"id":0,"name":"echo"})", R"({"id":-3,"name":"echo"})",
                               R"({"id":1.5,"name":"echo"})", R"({"id":"1","name":"echo"})"}) {
    f.send(bad);
  }
  f.send(R"({"id":9,"name":"echo"})");  // the id of a call still in flight
  f.drain(9);
  ASSERT_EQ(f.replies.size(), 9u);
  int refused_without_id = 0, duplicate = 0, late = 0;
  for (const auto& r : f.replies) {
    auto j = parse_json(r);
    ASSERT_TRUE(j) << r;
    if ((*j)["id"] == 0 && (*j)["ok"] == false) ++refused_without_id;
    if ((*j)["id"] == 9 && (*j)["error"] == DUPLICATE_CALL_TEXT) ++duplicate;
    if ((*j)["id"] == 9 && (*j)["error"] == "late") ++late;
  }
  EXPECT_EQ(refused_without_id, 7) << "the bad messages without a usable id";
  EXPECT_EQ(duplicate, 1);
  EXPECT_EQ(late, 1) << "the first call with that id still gets its own answer";
}

// A refused message whose id can be read settles its own call, whatever else is wrong with
// it: the page's promise waits on that id.
TEST(Bridge, RefusedMessageWithAnIdAnswersItsOwnCall) {
  // The string alone is MESSAGE_LIMIT long, so the whole message is over the limit, yet its id is
  // still read and answered.
  const std::string too_large = R"({"id":4,"name":"echo","args":{"s":")" + std::string(MESSAGE_LIMIT, 'x') + "\"}}";
  struct Case {
    std::string text;
    bool local;
    std::string error;
  };
  const std::vector<Case> cases = {
      {R"({"id":4})", true, "message names no command"},
      {R"({"id":4,"name":""})", true, "message names no command"},
      {R"({"id":4,"name":7})", true, "message names no command"},
      {R"({"id":4,"name":null})", true, "message names no command"},
      {R"({"id":4,"name":{"a":1}})", true, "message names no command"},
      {R"({"id":4,"name":"a\ud800"})", true, "message is not JSON: "},
      {R"({"id":4,"name":"echo"})", false, std::string(NOT_LOCAL_PAGE_TEXT)},
      {too_large, true, std::string(MESSAGE_TOO_LARGE_TEXT)},
      {R"({"id":4,"name":")" + std::string(MESSAGE_LIMIT, 'n') + "\"}", true, std::string(MESSAGE_TOO_LARGE_TEXT)},
  };
  for (const auto& c : cases) {
    // Only the first 60 characters, so the huge cases do not flood the output.
    SCOPED_TRACE(c.text.substr(0, 60));
    // A fresh bridge for each case, so the reused id 4 never collides.
    Fixture f;
    f.send(c.text, c.local);
    f.drain(1);
    ASSERT_EQ(f.replies.size(), 1u);
    auto reply = parse_json(f.replies.front());
    ASSERT_TRUE(reply) << f.replies.front();
    EXPECT_EQ((*reply)["id"], 4);
    EXPECT_EQ((*reply)["ok"], false);
    EXPECT_TRUE((*reply).value("error", "").starts_with(c.error)) << f.replies.front();
  }
}

TEST(Bridge, MessagesUpToTheLimitAreRead) {
  Fixture f;
  const std::string head = R"({"id":5,"name":"later","args":{"s":")", tail = "\"}}";
  // The padding makes head plus padding plus tail exactly MESSAGE_LIMIT bytes, so a message at the
  // limit is accepted.
  f.send(head + std::string(MESSAGE_LIMIT - head.size() - tail.size(), 'x') + tail);
  f.drain(1);
  EXPECT_EQ(f.replies, (std::vector<std::string>{R"({"id":5,"ok":false,"error":"late"})"})) << "read and routed";
}

// After the page is loaded again, its new document numbers its calls from 1 again: an id
// that a call of the old document still holds is the new document's own.
TEST(Bridge, ANewDocumentOwnsItsIdsAgain) {
  Fixture f;
  std::vector<std::function<void(Answer)>> held;
  // A bridge with no operations whose "hold" command keeps its reply to answer later; its tasks go
  // to the fixture's queue.
  f.bridge = std::make_unique<Bridge>([&] {
    BridgeHost host;
    host.commands = [&](Call call) {
      if (call.name == "hold") held.push_back(call.reply);
      else call.reply(Answer{true, "1"});
      return true;
    };
    host.post_to_main = [&f](std::function<void()> task) {
      std::lock_guard lock(f.m);
      f.queue.push_back(std::move(task));
    };
    return host;
  }());
  f.send(R"({"id":1,"name":"hold"})");
  // The new document may use id 1 again even though the held call still has it.
  f.bridge->page_replaced();
  f.send(R"({"id":1,"name":"now"})");
  f.drain(1);
  ASSERT_EQ(f.replies, (std::vector<std::string>{R"({"id":1,"ok":true,"value":1})"}));
  ASSERT_EQ(held.size(), 1u);
  f.send(R"({"id":2,"name":"hold"})");
  // The old reply still goes out as id 1, but in_flight stays at 1 for the new document's call
  // with id 2.
  held.front()(Answer{false, "old"});  // the old document's answer goes out and frees nothing of the new one's
  f.drain(2);
  EXPECT_EQ(f.replies.back(), R"({"id":1,"ok":false,"error":"old"})");
  EXPECT_EQ(f.bridge->in_flight(), 1u) << "the new document's held call";
}

// `levels` nested arrays around 1: "[[[1]]]" for 3.
std::string nested(std::size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); }

// Name and args are pasted in without escaping, so args must already be JSON text.
std::string call_text(std::uint64_t id, std::string_view name, std::string_view args) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + std::string(name) + "\",\"args\":" + std::string(args) + "}";
}

// EXPECT rather than ASSERT, so a missing reply gives an empty Json and the caller's checks fail
// on it.
Json only_reply(Fixture& f) {
  f.drain(1);
  EXPECT_EQ(f.replies.size(), 1u);
  if (f.replies.empty()) return Json();
  auto j = parse_json(f.replies.front());
  EXPECT_TRUE(j) << f.replies.front();
  return j ? *j : Json();
}

// The message as a whole is read by the bounded reader; one it refuses still answers its own
// call (the page waits on that id), naming the command and the reason.
TEST(Bridge, RefusedArgumentsAnswerTheirOwnCall) {
  struct Case {
    const char* what;
    std::string args;
    std::string error_part;
  };
  // The message object is one level, so nested(512) as args makes 513 levels, one past the bound.
  const std::vector<Case> cases = {
      {"20,000 levels", "{\"message\":" + nested(20'000) + "}", "nesting deeper than 512 levels"},
      {"300,000 levels, 600 KB", "{\"message\":" + nested(300'000) + "}", "nesting deeper than 512 levels"},
      {"one level past the bound", nested(512), "nesting deeper than 512 levels"},
      {"a number past the double range", R"({"message":{"n":1e400}})", "number overflow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    f.send(call_text(41, "relay_send", c.args));
    Json reply = only_reply(f);
    EXPECT_EQ(reply["id"], 41);
    EXPECT_EQ(reply["ok"], false);
    std::string error = reply.value("error", "");
    // The refusal names the command whose arguments were refused.
    EXPECT_TRUE(error.starts_with("invalid args for command `relay_send`: ")) << error;
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    EXPECT_EQ(f.bridge->in_flight(), 0u);
  }
}

TEST(Bridge, DeepestArgumentsTakenReachTheDispatcher) {
  // The message object is one level, so arguments of 511 levels are the deepest taken.
  Fixture f(true);
  // The message object, the args object and 510 arrays make 512 levels. A "Not connected" answer
  // from the real dispatcher shows the arguments were accepted and relay_send ran.
  f.send(call_text(7, "relay_send", "{\"message\":" + nested(510) + "}"));
  Json reply = only_reply(f);
  EXPECT_EQ(reply["id"], 7);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_TRUE(reply.value("error", "").starts_with("Not connected (")) << reply.dump();
}

// Without a usable top-level call id, the refusal goes out with id 0.
TEST(Bridge, RefusedMessageWithoutAUsableIdIsAnsweredWithoutOne) {
  const std::string deep = nested(20'000);
  for (std::string text : {
           R"({"name":"relay_send","args":)" + deep + "}",           // no id
           R"({"id":0,"name":"relay_send","args":)" + deep + "}",    // not a call id
           R"({"id":-2,"name":"relay_send","args":)" + deep + "}",   // not a call id
           R"({"args":{"id":3,"name":"relay_send","x":)" + deep + "}}",  // id and name only deeper down
           "[" + call_text(3, "relay_send", deep) + "]",             // not an object at the top
       }) {
    SCOPED_TRACE(text.substr(0, 60));
    Fixture f;
    f.send(text);
    Json reply = only_reply(f);
    EXPECT_EQ(reply["id"], 0);
    EXPECT_EQ(reply["ok"], false);
  }
}

TEST(Bridge, RefusedMessageNeverAnswersAnotherCallInFlight) {
  Fixture f;
  f.send(R"({"id":9,"name":"later"})");
  // Same id as the call in flight. Its refusal must go out with id 0, so the waiting call still
  // gets only its own "late" answer.
  f.send(call_text(9, "echo", nested(20'000)));
  f.drain(2);
  ASSERT_EQ(f.replies.size(), 2u);
  std::multiset<std::string> got(f.replies.begin(), f.replies.end());
  EXPECT_EQ(got.count(R"({"id":9,"ok":false,"error":"late"})"), 1u);
  for (const auto& r : f.replies) {
    if (r.find("late") != std::string::npos) continue;
    EXPECT_TRUE(r.starts_with(R"({"id":0,"ok":false,"error":"message is not JSON: )")) << r;
  }
}

// Only top-level keys count. A non-integer or object id reads as 0 while a string name is kept;
// the full uint64 range is accepted; trailing text is ignored; and empty input or a bare string
// gives id 0 and no name.
TEST(Bridge, EnvelopeReadsOnlyTheTopLevel) {
  struct Case {
    std::string text;
    std::uint64_t id;
    std::string name;
  };
  const std::vector<Case> cases = {
      {call_text(12, "relay_send", nested(100'000)), 12, "relay_send"},
      {R"({"args":[[{"id":5,"name":"inner"}]],"name":"outer","id":6})", 6, "outer"},
      {R"({"id":{"id":5},"name":["x"]})", 0, ""},
      {R"({"id":1.5,"name":"a"})", 0, "a"},
      {R"({"id":18446744073709551615,"name":"a"})", 18446744073709551615u, "a"},
      {R"({"id":2,"name":"a"} trailing)", 2, "a"},
      {"", 0, ""},
      {"\"id\"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    auto envelope = read_call_envelope(c.text);
    EXPECT_EQ(envelope.id, c.id);
    EXPECT_EQ(envelope.name, c.name);
  }
}

}  // namespace
}  // namespace zc::shell
