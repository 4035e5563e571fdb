// The page survives what a call or a crash does to it, in the real web view: window sizes and
// positions beyond what X can show, names the native side cannot read, messages too large to
// read, the end of its web process, and a web process that stops answering.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "gui_harness.h"
#include "page_life.h"

namespace zc::test {
namespace {

constexpr const char* GEOMETRY = R"js(
(async () => {
  const r = {};
  const size = (w, h) => settle(connector.invoke("plugin:window|set_size", { width: w, height: h }));
  const move = (x, y) => settle(connector.invoke("plugin:window|set_position", { x, y }));
  r.huge = await size(40000, 40000);
  r.wide = await size(1281, 300);
  r.tall = await size(300, 801);
  r.afterHuge = await settle(connector.invoke("launched_quiet"));
  r.screen = await size(1280, 800);
  await sleep(300);
  r.screenSize = await settle(connector.window.outerSize());
  await size(300, 300);
  r.farRight = await move(40000, 10);
  r.farLeft = await move(-32768, 10);
  r.farDown = await move(10, 2147483647);
  r.edge = await move(32767, -32767);
  await sleep(300);
  r.edgePosition = await settle(connector.window.outerPosition());
  await move(100, 100);
  await sleep(300);
  r.position = await settle(connector.window.outerPosition());
  report("geometry", r);
})();
)js";

TEST(PageSurvives, SizesAndPositionsBeyondWhatXShowsAreRefused) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), GEOMETRY));
  auto r = report_value(program.wait_report("geometry", 90s));
  ASSERT_TRUE(r.is_object()) << program.output();
  SCOPED_TRACE(r.dump(2));
  const std::string too_large =
      "invalid args for command: `width` and `height` must be at most the screen's size, 1280 by 800";
  const std::string off_screen = "invalid args for command: `x` and `y` must lie between -32767 and 32767";
  for (const char* key : {"huge", "wide", "tall"}) {
    EXPECT_EQ(r[key], (Json{{"ok", false}, {"error", too_large}})) << key;
  }
  for (const char* key : {"farRight", "farLeft", "farDown"}) {
    EXPECT_EQ(r[key], (Json{{"ok", false}, {"error", off_screen}})) << key;
  }
  EXPECT_EQ(r["afterHuge"], (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(r["screen"]["ok"], true) << "the screen's own size is taken";
  EXPECT_EQ(r["screenSize"]["value"], (Json{{"height", 800}, {"width", 1280}}));
  EXPECT_EQ(r["edge"]["ok"], true);
  EXPECT_EQ(r["edgePosition"]["value"], (Json{{"x", 32767}, {"y", -32767}})) << "no wrapping at the edge";
  EXPECT_EQ(r["position"]["value"], (Json{{"x", 100}, {"y", 100}}));
  auto w = find_window(desktop.x());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->width, 300);
  EXPECT_EQ(w->x, 100);
  EXPECT_EQ(web_processes(program.pid()).size(), 1u) << "the web process lives on";
}

// The hang watch's limit and the longest wait between reloads (test builds).
std::map<std::string, std::string> watch_timings(unsigned hang_limit_s, unsigned longest_wait_s = 60) {
  return {{"ZOBRIN_TEST_HANG_LIMIT_S", std::to_string(hang_limit_s)},
          {"ZOBRIN_TEST_LONGEST_RELOAD_WAIT_S", std::to_string(longest_wait_s)}};
}

// Every call settles: names the page's half refuses at once, and messages straight to the
// bridge's channel that the native side refuses, each answered with its own id.
constexpr const char* NAMES_AND_SIZES = R"js(
(async () => {
  const r = {};
  const late = (ms) => new Promise((ok) => setTimeout(() => ok({ ok: false, error: "no answer" }), ms));
  const inTime = (p) => Promise.race([settle(p), late(20000)]);
  r.names = {};
  const names = { empty: "", number: 42, null: null, object: {}, loneSurrogate: "launched_quiet\ud800", undefined: undefined };
  for (const [key, name] of Object.entries(names)) r.names[key] = await inTime(connector.invoke(name));

  // Straight to the channel, past the page's half: the native side answers each id.
  const replies = new Map();
  document.addEventListener("zobrin-connector:reply", (e) => {
    const reply = JSON.parse(e.detail);
    replies.set(reply.id, reply);
  });
  const raw = {
    empty: '{"id":900001,"name":""}',
    number: '{"id":900002,"name":42}',
    null: '{"id":900003,"name":null}',
    object: '{"id":900004,"name":{}}',
    loneSurrogate: '{"id":900005,"name":"a\\ud800"}',
    noName: '{"id":900006,"args":{}}',
    tooLarge: '{"id":900007,"name":"relay_send","args":{"message":"' + "x".repeat(17 * 1024 * 1024) + '"}}',
  };
  const ids = {};
  for (const [key, text] of Object.entries(raw)) {
    ids[key] = JSON.parse(text.slice(0, 12) + "}").id;
    document.dispatchEvent(new CustomEvent("zobrin-connector:call", { detail: text }));
  }
  const answered = () => Object.values(ids).every((id) => replies.has(id));
  for (let i = 0; i < 200 && !answered(); i++) await sleep(100);
  r.raw = {};
  for (const [key, id] of Object.entries(ids)) r.raw[key] = replies.get(id) || null;

  // Messages past the size the native side reads: far past it, refused before they leave
  // the page; just past it in bytes (two-byte characters), refused by the native side.
  r.large100 = await inTime(connector.invoke("relay_send", { message: "x".repeat(100e6) }));
  r.large300 = await inTime(connector.invoke("relay_send", { message: "x".repeat(300e6) }));
  r.largeBytes = await inTime(connector.invoke("relay_send", { message: "\u00e9".repeat(9 * 1024 * 1024) }));
  r.after = await inTime(connector.invoke("launched_quiet"));
  report("calls", r);
})();
)js";

TEST(PageSurvives, EveryCallSettlesWhateverItsNameOrSize) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  // Building and refusing messages of hundreds of megabytes keeps the web process busy for a
  // few seconds, for more than the hang watch's 10 s on a loaded machine: the watch would end
  // it and the page would start its calls again. The watch's own tests are elsewhere.
  Program program(desktop, {"--quiet"}, page_script(dir.path(), NAMES_AND_SIZES), {}, {}, watch_timings(300));
  auto r = report_value(program.wait_report("calls", 150s));
  ASSERT_TRUE(r.is_object()) << program.output();
  SCOPED_TRACE(r.dump(2).substr(0, 4000));
  const std::string bad_name = "invalid command name: expected a non-empty text of whole Unicode characters";
  for (const char* key : {"empty", "number", "null", "object", "loneSurrogate", "undefined"}) {
    EXPECT_EQ(r["names"][key], (Json{{"ok", false}, {"error", bad_name}})) << key;
  }
  for (const char* key : {"empty", "number", "null", "object", "loneSurrogate", "noName", "tooLarge"}) {
    const Json& reply = r["raw"][key];
    ASSERT_TRUE(reply.is_object()) << key << ": no answer to its own id";
    EXPECT_EQ(reply["ok"], false) << key;
    EXPECT_TRUE(reply["error"].is_string()) << key;
  }
  EXPECT_EQ(r["raw"]["tooLarge"]["error"], "message refused: larger than 16 MiB");
  for (const char* key : {"large100", "large300", "largeBytes"}) {
    EXPECT_EQ(r[key], (Json{{"ok", false}, {"error", "message refused: larger than 16 MiB"}})) << key;
  }
  EXPECT_EQ(r["after"], (Json{{"ok", true}, {"value", true}}));
}

std::vector<std::string> web_process_log_lines(const Program& program) {
  std::ifstream in(program.home() / "appdata" / "zobrin-connector" / "connector.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("web process") != std::string::npos) lines.push_back(line.substr(line.find("] ") + 2));
  }
  return lines;
}

// Waits until the log holds at least `count` lines about the web process; all of them.
std::vector<std::string> wait_web_process_log_lines(const Program& program, std::size_t count,
                                                    std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto lines = web_process_log_lines(program);
  while (lines.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
    lines = web_process_log_lines(program);
  }
  return lines;
}

// Kills the program's one web process; its pid, or 0 when there was not exactly one.
pid_t kill_web_process(const Program& program) {
  auto pids = web_processes(program.pid());
  if (pids.size() != 1 || ::kill(pids.front(), SIGKILL) != 0) return 0;
  return pids.front();
}

// The next document that loads other than `old_doc`: its doc id, or "".
std::string wait_new_document(Program& program, const std::string& old_doc) {
  for (;;) {
    Json loaded = report_value(program.wait_report("loaded", 60s));
    if (!loaded.is_object()) return "";
    if (loaded.value("doc", "") != old_doc) return loaded["doc"];
  }
}

// The next document that loads, its own page with the bridge answering; its doc id, or "".
std::string wait_page_back(Program& program, const std::string& old_doc) {
  std::string doc = wait_new_document(program, old_doc);
  for (int i = 0; i < 20 && !doc.empty(); ++i) {
    if (is_own_page(report_value(program.wait_report("alive", 30s)), doc)) return doc;
  }
  return "";
}

// The page's first document, once its bridge answers; "" when it did not come.
std::string first_page(Program& program) {
  Json first = report_value(program.wait_report("loaded", 60s));
  if (!first.is_object()) return "";
  std::string doc = first["doc"];
  return is_own_page(next_heartbeat(program), doc) ? doc : "";
}

TEST(PageSurvives, TheEndOfTheWebProcessBringsThePageBack) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), HEARTBEAT));
  std::string doc = first_page(program);
  ASSERT_FALSE(doc.empty()) << program.output();

  ASSERT_NE(kill_web_process(program), 0);
  std::string back = wait_page_back(program, doc);
  ASSERT_FALSE(back.empty()) << "the page came back and its bridge answers\n" << program.output();
  EXPECT_EQ(web_process_log_lines(program), (std::vector<std::string>{"web process crashed; loading the page again"}));
  EXPECT_FALSE(program.wait_report("loaded", 1s)) << "one load for the one end";
  EXPECT_EQ(web_processes(program.pid()).size(), 1u);
  auto w = find_window(desktop.x());
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->mapped);
}

// Each web process ends as soon as its page has loaded: each reload waits longer than the
// one before, and the page comes back once one lives.
TEST(PageSurvives, QuickEndsAreNotReloadedInALoop) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {"--quiet"}, page_script(dir.path(), HEARTBEAT));
  std::string doc = first_page(program);
  ASSERT_FALSE(doc.empty()) << program.output();

  ASSERT_NE(kill_web_process(program), 0);
  for (int i = 0; i < 2; ++i) {
    doc = wait_new_document(program, doc);
    ASSERT_FALSE(doc.empty()) << "reload " << i + 1 << "\n" << program.output();
    ASSERT_NE(kill_web_process(program), 0);
  }
  ASSERT_FALSE(wait_page_back(program, doc).empty()) << program.output();
  EXPECT_EQ(web_process_log_lines(program), (std::vector<std::string>{
                                                 "web process crashed; loading the page again",
                                                 "web process crashed; loading the page again in 1 s",
                                                 "web process crashed; loading the page again in 2 s",
                                             }));
  EXPECT_FALSE(program.wait_report("loaded", 1s)) << "one load per end, nothing more";
}

// A web process that stops answering: the page spinning in script, a frame of it spinning (it
// runs on the page's thread), or the process stopped from outside; after the page's load, or
// while it is still loading (in its DOMContentLoaded handler, or in a frame's first script,
// which the page's load waits for). Only the first document hangs (local storage remembers
// it), so the reloaded page lives.
struct Hang {
  const char* name;
  const char* script;  // the first document's hang, run after the heartbeat has started
  bool stop_process;   // SIGSTOP the web process instead
  unsigned limit_s;    // the hang limit set for the test; 0: the program's own 10 s
};

constexpr const char* ONCE = R"js(
const hangOnce = (hang) => {
  if (localStorage.getItem("zobrin-test-hung")) return;
  localStorage.setItem("zobrin-test-hung", doc);
  (async () => {
    const r = await settle(connector.invoke("launched_quiet"));  // the bridge answers this document
    report("hanging", { doc, ok: r.ok });
    await sleep(200);
    hang();
  })();
};
)js";

// The same, at once: the body runs in the page's DOMContentLoaded handler, before its load
// has finished.
constexpr const char* NOW = R"js(
const hangNow = (hang) => {
  if (localStorage.getItem("zobrin-test-hung")) return;
  localStorage.setItem("zobrin-test-hung", doc);
  report("hanging", { doc, ok: document.readyState !== "complete" });
  hang();
};
const spinningFrame = () => {
  const f = document.createElement("iframe");
  f.srcdoc = "<script>for (;;) {}</" + "script>";
  document.body.appendChild(f);
};
)js";

const Hang HANGS[] = {
    {"PageSpins", "hangOnce(() => { for (;;) {} });", false, 0},
    {"FrameSpins", "hangOnce(spinningFrame);", false, 3},
    {"ProcessStopped", "", true, 3},
    {"PageSpinsInDomContentLoaded", "hangNow(() => { for (;;) {} });", false, 3},
    {"FrameSpinsBeforeTheLoadEnds", "hangNow(spinningFrame);", false, 3},
};

// The next document other than `old_doc` that loads within `timeout`; its doc id, or "".
std::string wait_reloaded(Program& program, const std::string& old_doc, std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    Json loaded = report_value(program.wait_report("loaded", 1s));
    if (loaded.is_object() && loaded.value("doc", "") != old_doc) return loaded["doc"];
  }
  return "";
}

void PrintTo(const Hang& hang, std::ostream* os) { *os << hang.name; }

class HungPage : public ::testing::TestWithParam<Hang> {};

TEST_P(HungPage, IsEndedAndLoadedAgain) {
  const Hang& hang = GetParam();
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), std::string(HEARTBEAT) + ONCE + NOW + hang.script), {}, {},
                  hang.limit_s ? watch_timings(hang.limit_s) : std::map<std::string, std::string>{});
  const std::string limit = std::to_string(hang.limit_s ? hang.limit_s : 10);
  std::string doc;
  if (hang.stop_process) {
    doc = first_page(program);
  } else {
    Json hanging = report_value(program.wait_report("hanging", 60s));
    if (hanging.is_object() && hanging.value("ok", false)) doc = hanging["doc"];
  }
  ASSERT_FALSE(doc.empty()) << program.output();
  ASSERT_TRUE(is_mapped(wait_window(desktop.x(), is_mapped)));
  auto before = web_processes(program.pid());
  ASSERT_EQ(before.size(), 1u);
  if (hang.stop_process) {
    ASSERT_EQ(::kill(before.front(), SIGSTOP), 0);
  }

  // Nobody touches the window: the program finds out by itself, once the process has not
  // answered for the limit. A generous deadline.
  std::string back = wait_reloaded(program, doc, 40s);
  ASSERT_FALSE(back.empty()) << "the hung page was not loaded again\n" << program.output();
  bool answers = false;
  for (int i = 0; i < 20 && !answers; ++i) answers = is_own_page(report_value(program.wait_report("alive", 30s)), back);
  EXPECT_TRUE(answers) << "the bridge answers the new document\n" << program.output();
  EXPECT_EQ(web_process_log_lines(program), (std::vector<std::string>{
                                                 "web process not answering for " + limit + " s; ending it",
                                                 "web process was ended; loading the page again",
                                             }));
  auto after = web_processes(program.pid());
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.front(), before.front()) << "a new web process holds the page";
}

INSTANTIATE_TEST_SUITE_P(PageSurvives, HungPage, ::testing::ValuesIn(HANGS),
                         [](const auto& info) { return std::string(info.param.name); });

// A page that hangs on every load, once its bridge has answered: each end is followed by a
// longer wait before the next load, as after quick crashes, up to the longest wait (shortened
// here to 2 s); the first end is loaded again at once. The program's own hang limit: the page
// has not lived a while even though it was ended only after 10 s.
TEST(PageSurvives, HangsOnEveryLoadAreBackedOff) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {"--quiet"}, page_script(dir.path(), std::string(HEARTBEAT) + R"js(
(async () => {
  await settle(connector.invoke("launched_quiet"));
  await sleep(200);
  for (;;) {}
})();
)js"),
                  {}, {}, watch_timings(10, 2));
  const std::string ended = "web process not answering for 10 s; ending it";
  const std::string again = "web process was ended; loading the page again";
  const std::vector<std::string> expected = {
      ended, again, ended, again + " in 1 s", ended, again + " in 2 s", ended, again + " in 2 s",
  };
  auto lines = wait_web_process_log_lines(program, expected.size(), 170s);
  EXPECT_EQ(lines, expected) << program.output();
}

// 8,000 calls of `game_viewport` at once hold the main loop for several times the hang limit
// (shortened to 3 s), while the web process is idle: the probe's answer waits behind the calls
// in the UI process. The process is not ended and every call is answered.
TEST(PageSurvives, ABusyMainLoopIsNotAHungPage) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {"--quiet"}, page_script(dir.path(), std::string(HEARTBEAT) + R"js(
(async () => {
  await settle(connector.invoke("launched_quiet"));
  const calls = [], started = Date.now();
  for (let i = 0; i < 8000; i++) calls.push(settle(connector.invoke("game_viewport")));
  const answers = await Promise.all(calls);
  report("burst", { doc, ms: Date.now() - started, calls: answers.length, answered: answers.filter((a) => a.ok && a.value === null).length });
})();
)js"),
                  {}, {}, watch_timings(3));
  Json first = report_value(program.wait_report("loaded", 60s));
  ASSERT_TRUE(first.is_object()) << program.output();
  auto pids = web_processes(program.pid());
  Json burst = report_value(program.wait_report("burst", 150s));
  ASSERT_TRUE(burst.is_object()) << "the calls were not all answered\n"
                                  << testing::PrintToString(web_process_log_lines(program)) << "\n"
                                  << program.output();
  EXPECT_EQ(burst["doc"], first["doc"]);
  EXPECT_EQ(burst["calls"], 8000);
  EXPECT_EQ(burst["answered"], 8000);
  EXPECT_EQ(web_process_log_lines(program), std::vector<std::string>{});
  EXPECT_FALSE(program.wait_report("loaded", 0ms)) << "no new document";
  EXPECT_EQ(web_processes(program.pid()), pids);
}

// A process that answers again within the 10 s keeps its page.
TEST(PageSurvives, AProcessThatAnswersAgainKeepsItsPage) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), HEARTBEAT));
  std::string doc = first_page(program);
  ASSERT_FALSE(doc.empty()) << program.output();
  ASSERT_TRUE(is_mapped(wait_window(desktop.x(), is_mapped)));
  auto pids = web_processes(program.pid());
  ASSERT_EQ(pids.size(), 1u);
  ASSERT_EQ(::kill(pids.front(), SIGSTOP), 0);
  std::this_thread::sleep_for(6s);  // unanswered for a while, not for 10 s
  ASSERT_EQ(::kill(pids.front(), SIGCONT), 0);
  // Well past 10 s from when it stopped answering: the same document still answers.
  std::this_thread::sleep_for(12s);
  EXPECT_TRUE(is_own_page(next_heartbeat(program), doc)) << program.output();
  EXPECT_FALSE(program.wait_report("loaded", 0ms)) << "no new document";
  EXPECT_EQ(web_process_log_lines(program), std::vector<std::string>{});
  EXPECT_EQ(web_processes(program.pid()), pids);
}

}  // namespace
}  // namespace zc::test
