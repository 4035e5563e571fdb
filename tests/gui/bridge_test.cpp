// window.connector from page script in the real web view: commands, platform operations,
// the grant check, many calls at once, bad messages and frames that must not get through.
#include <gtest/gtest.h>

#include "gui_harness.h"
#include "json/json.h"
#include "support/base64.h"
#include "support/mock_client.h"

namespace zc::test {
namespace {

// Every call's result is read as an object with ok plus value or error, so a refusal comes back as
// data, not as a throw, and the whole script reports once under the name "checks". The 1,000 calls
// cycle by i % 3 over three commands with different expected answers, so an answer delivered to
// the wrong caller fails its predicate and shows up both in `many` and in the first five indices
// kept in `wrong`.
constexpr const char* CHECKS = R"js(
(async () => {
  const r = {};
  const title = document.title;
  r.roundTrip = await settle(connector.invoke("launched_quiet"));
  r.task = await settle(connector.invoke("relay_status"));
  r.argError = await settle(connector.invoke("set_close_hides", { on: 3 }));
  r.unknown = await settle(connector.invoke("no_such_command", {}));
  r.version = await settle(connector.app.getVersion());
  r.visible = await settle(connector.window.isVisible());
  r.size = await settle(connector.window.outerSize());
  r.position = await settle(connector.window.outerPosition());
  r.monitors = await settle(connector.window.availableMonitors());
  r.primary = await settle(connector.window.primaryMonitor());
  r.setTitle = await settle(connector.invoke("plugin:window|set_title", { value: "Changed" }));
  r.setDecorations = await settle(connector.invoke("plugin:window|set_decorations", { value: true }));
  r.startDragging = await settle(connector.invoke("plugin:window|start_dragging"));
  r.createWindow = await settle(connector.invoke("plugin:webview|create_webview_window", { options: {} }));
  r.notSupported = await settle(connector.invoke("plugin:menu|new", {}));
  r.facilities = { globalShortcut: typeof connector.globalShortcut, autostart: typeof connector.autostart };
  r.mainWorldHandler = typeof (window.webkit && window.webkit.messageHandlers.connector);

  // 1,000 calls at once, each answered to its own caller: unknown names echo their name.
  const calls = [];
  for (let i = 0; i < 1000; i++) {
    if (i % 3 === 0) calls.push(settle(connector.invoke("no_such_" + i)).then((a) => a.error === "command no_such_" + i + " not found"));
    else if (i % 3 === 1) calls.push(settle(connector.invoke("launched_quiet")).then((a) => a.ok && a.value === false));
    else calls.push(settle(connector.invoke("relay_status")).then((a) => a.ok && a.value === false));
  }
  const answered = await Promise.all(calls);
  r.many = answered.filter((x) => x).length;
  r.wrong = answered.map((x, i) => x ? -1 : i).filter((i) => i >= 0).slice(0, 5);

  // Bad messages straight to the bridge's channel: dropped or refused, nothing else harmed.
  for (const bad of ["not json", "{}", '{"id": 5}', '{"name": "launched_quiet"}', '{"id": -1, "name": "launched_quiet"}', "[1,2]"]) {
    document.dispatchEvent(new CustomEvent("zobrin-connector:call", { detail: bad }));
  }
  document.dispatchEvent(new CustomEvent("zobrin-connector:call", { detail: { id: 1, name: "launched_quiet" } }));
  r.afterBad = await settle(connector.invoke("launched_quiet"));

  // Arguments nested far past the reader's bound: the call is refused with its reason, in
  // time, and the next call goes through.
  let deep = 1;
  for (let i = 0; i < 20000; i++) deep = [deep];
  const late = new Promise((ok) => setTimeout(() => ok({ ok: false, error: "no answer within 10 s" }), 10000));
  r.deep = await Promise.race([settle(connector.invoke("relay_send", { message: deep })), late]);
  r.afterDeep = await settle(connector.invoke("relay_status"));

  // A frame: no bridge of its own, and no way to post to the native side.
  const frame = document.createElement("iframe");
  frame.srcdoc = "<p>frame</p>";
  await new Promise((ok) => { frame.onload = ok; document.body.appendChild(frame); });
  const w = frame.contentWindow;
  r.frameConnector = typeof w.connector;
  let posted = "no handler";
  try { w.webkit.messageHandlers.connector.postMessage(JSON.stringify({ id: 7, name: "launched_quiet" })); posted = "posted"; }
  catch (e) { posted = "no handler"; }
  r.framePost = posted;
  r.title = document.title === title;
  report("checks", r);
})();
)js";

TEST(Bridge, FromPageScript) {
  MockClient lcu;
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), CHECKS));
  // Waits up to 60 seconds for the script's report; when none arrives, the program's output is
  // printed, which is the only way to tell a crash from a page that never ran.
  auto line = program.wait_report("checks", 60s);
  ASSERT_TRUE(line) << program.output();
  // A report line is its name, a space, then JSON text, so "checks " is cut off before parsing.
  auto parsed = parse_json(line->substr(std::string("checks ").size()));
  ASSERT_TRUE(parsed) << *line;
  const Json& r = *parsed;
  // Every failing expectation below prints the whole result, so one run shows all the answers,
  // including the `wrong` indices.
  SCOPED_TRACE(r.dump(2));

  EXPECT_EQ(r["roundTrip"], (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(r["task"]["ok"], true) << "a task command answers from the run time";
  // The argument error is matched word for word: `on` must be a boolean, and the refusal names the
  // bad value 3 and the type it expected.
  EXPECT_EQ(r["argError"], (Json{{"ok", false},
                                 {"error", "invalid args `on` for command `set_close_hides`: invalid type: integer `3`, "
                                           "expected a boolean"}}));
  EXPECT_EQ(r["unknown"], (Json{{"ok", false}, {"error", "command no_such_command not found"}}));
  EXPECT_EQ(r["version"], (Json{{"ok", true}, {"value", "0.2.53"}}));
  EXPECT_EQ(r["visible"], (Json{{"ok", true}, {"value", true}}));
  EXPECT_EQ(r["size"], (Json{{"ok", true}, {"value", {{"height", 300}, {"width", 300}}}}));
  // (1280 − 300) / 2 = 490 and (800 − 300) / 2 = 250, so the 300 by 300 window sits centred on the
  // one screen.
  EXPECT_EQ(r["position"], (Json{{"ok", true}, {"value", {{"x", 490}, {"y", 250}}}}));
  // The desktop's one screen, 1280 by 800, without panels: its work area is all of it.
  const Json screen = {{"position", {{"x", 0}, {"y", 0}}}, {"size", {{"height", 800}, {"width", 1280}}}};
  ASSERT_EQ(r["monitors"]["ok"], true);
  ASSERT_EQ(r["monitors"]["value"].size(), 1u);
  // The single entry in the monitor list and the primary monitor must describe the same screen, at
  // a scale of 1.0.
  for (const Json& m : {r["monitors"]["value"][0], r["primary"]["value"]}) {
    EXPECT_EQ(m["position"], screen["position"]);
    EXPECT_EQ(m["size"], screen["size"]);
    EXPECT_EQ(m["workArea"], screen);
    EXPECT_EQ(m["scaleFactor"], 1.0);
  }
  // Each call that would change the window or create a new one must be refused. Its error must
  // contain the operation's full name, so a caller can tell which call was denied.
  for (auto [key, op] : {std::pair{"setTitle", "plugin:window|set_title"},
                         std::pair{"setDecorations", "plugin:window|set_decorations"},
                         std::pair{"startDragging", "plugin:window|start_dragging"},
                         std::pair{"createWindow", "plugin:webview|create_webview_window"}}) {
    EXPECT_EQ(r[key]["ok"], false) << key;
    EXPECT_NE(r[key]["error"].get<std::string>().find(op), std::string::npos) << key << ": the refusal names it";
  }
  EXPECT_EQ(r["notSupported"], (Json{{"ok", false}, {"error", "not supported on this platform"}}));
  EXPECT_EQ(r["mainWorldHandler"], "undefined") << "the page's own world cannot post to the native side";
  // All 1,000 concurrent calls must reach their own callers. On a failure, `wrong` in the trace
  // lists the first indices that did not.
  EXPECT_EQ(r["many"], 1000);
  // The six malformed strings and the object detail dispatched straight to the channel must leave
  // the bridge able to answer a normal call.
  EXPECT_EQ(r["afterBad"], (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(r["deep"]["ok"], false);
  // The 20,000-level argument must be refused by the reader's 512-level bound, with the command
  // named. A hang shows up instead as the script's own "no answer within 10 s".
  EXPECT_TRUE(r["deep"]["error"].is_string() &&
              r["deep"]["error"].get<std::string>().starts_with("invalid args for command `relay_send`: ") &&
              r["deep"]["error"].get<std::string>().find("nesting deeper than 512 levels") != std::string::npos);
  EXPECT_EQ(r["afterDeep"], (Json{{"ok", true}, {"value", false}}));
  EXPECT_EQ(r["frameConnector"], "undefined");
  EXPECT_EQ(r["framePost"], "no handler");
  EXPECT_EQ(r["title"], true);

  // The refusals are checked against the real X window too, not only against the page's view of
  // it.
  auto w = find_window(desktop.x());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->title, "Zobrin Connector") << "the refused calls left the window alone";
  // Index 2 of the Motif hints is the decorations field, and it must still be 0 after the refused
  // set_decorations. If the window has no hints, the fallback puts 1 there, so this check also
  // requires the hints to exist.
  EXPECT_EQ(motif_hints(desktop.x(), w->id).value_or(std::vector<long>{0, 0, 1}).at(2), 0);
  // The x position is still 490, so the refused start_dragging moved nothing.
  EXPECT_EQ(w->x, 490);
}

// The page's files over the private scheme, byte for byte, and what is not one of them.
constexpr const char* ASSETS = R"js(
(async () => {
  const b64 = (buf) => { let s = ""; const a = new Uint8Array(buf); for (let i = 0; i < a.length; i++) s += String.fromCharCode(a[i]); return btoa(s); };
  const get = async (path) => {
    try { const res = await fetch(path); return { status: res.status, type: res.headers.get("content-type"), body: b64(await res.arrayBuffer()) }; }
    catch (e) { return { status: 0, error: String(e) }; }
  };
  const r = {};
  for (const p of ["/index.html", "/style.css", "/index.html?v=1", "style.css",
                   "/nope.html", "/index.htm", "/%2Findex.html", "/index.html%2F", "/ui/index.html",
                   "/nope.css?x=1", "/style.css/", "/%69ndex.html", "/.%2e/index.html"]) {
    r[p] = await get(p);
  }
  report("assets", r);
})();
)js";

TEST(Bridge, AssetsOverThePrivateScheme) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {"--quiet"}, page_script(dir.path(), ASSETS));
  auto line = program.wait_report("assets", 60s);
  ASSERT_TRUE(line) << program.output();
  auto r = parse_json(line->substr(std::string("assets ").size()));
  ASSERT_TRUE(r);
  // The expected bodies are the page files as assembled in the binary directory. The script
  // carries each fetched body as base64 inside its JSON report, so both sides are compared in that
  // form, byte for byte.
  std::string ui = std::string(ZOBRIN_BINARY_DIR) + "/tests/ui/";
  auto html = read_text(ui + "index.html"), css = read_text(ui + "style.css");
  ASSERT_TRUE(html && css);
  const Json& a = *r;
  EXPECT_EQ(a["/index.html"]["status"], 200);
  EXPECT_EQ(a["/index.html"]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(a["/index.html"]["body"], base64(*html)) << "byte-equal to the assembled page";
  EXPECT_EQ(a["/style.css"]["status"], 200);
  EXPECT_EQ(a["/style.css"]["type"], "text/css; charset=utf-8");
  EXPECT_EQ(a["/style.css"]["body"], base64(*css));
  // The relative "style.css" resolves against the page's own address and must give the same bytes
  // as "/style.css".
  EXPECT_EQ(a["style.css"]["body"], base64(*css)) << "the page's relative link";
  // The query string is ignored when choosing the file.
  EXPECT_EQ(a["/index.html?v=1"]["body"], base64(*html));
  // Each of these must be 404: a missing name, a near miss, a subfolder, trailing slashes and
  // percent-encoded paths. "/%69ndex.html" would name index.html if it were decoded, so the test
  // requires paths to be matched as written.
  for (const char* p : {"/nope.html", "/index.htm", "/%2Findex.html", "/index.html%2F", "/ui/index.html",
                        "/nope.css?x=1", "/style.css/", "/%69ndex.html"}) {
    EXPECT_EQ(a[p]["status"], 404) << p;
  }
}

}  // namespace
}  // namespace zc::test
