// The system clipboard and the page, in the real web view: no frame and no page script reads
// it, while the page's copy button still writes the watch link to it.
#include <gtest/gtest.h>

#include <cstdio>

#include "gui_harness.h"
#include "page_life.h"
#include "support/http_server.h"

namespace zc::test {
namespace {

// The clipboard's text as another program reads it, or none when nobody holds it.
std::optional<std::string> read_clipboard(const Desktop& desktop) {
  // xclip reads the clipboard on the test desktop's display. timeout stops it after 10 seconds if
  // the owner never answers, and its error text is dropped so that only the clipboard's text is
  // read.
  std::string line = "DISPLAY=" + desktop.display() + " timeout 10 xclip -o -selection clipboard 2>/dev/null";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buf[4096];
  // Reads to the end of xclip's output in 4 KiB pieces, so text of any length is kept whole.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) text.append(buf, n);
  // Any non-zero exit, whether no program holds the clipboard or timeout killed xclip, gives no
  // value rather than partial text.
  return ::pclose(pipe) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

// Put on the clipboard by another program before the page starts. Every read attempt by the page
// must come back without it.
constexpr const char* SECRET = "the clipboard's secret";

// A page that tries to read the clipboard without a gesture, as a framed site would.
constexpr const char* READER = R"html(<textarea id=t></textarea><script>
(async () => {
  const t = document.getElementById("t");
  t.focus();
  let event = "";
  document.addEventListener("paste", (e) => { event = e.clipboardData.getData("text/plain"); });
  let command = "threw";
  try { command = document.execCommand("paste"); } catch (_) {}
  let api = "";
  try { api = await navigator.clipboard.readText(); } catch (e) { api = "refused"; }
  parent.postMessage({ command, pasted: t.value + event, api }, "*");
})();
</script>)html";

// The top page first tries a paste into its own focused textarea and catches both the paste
// event's data and the field's value. It then loads the reader frame and waits up to 20 seconds
// for the frame's posted answer. "no answer" in `frame` means the frame never posted.
std::string readers_script(const std::string& frame_url) {
  return "const FRAME = '" + frame_url + "';\n" + R"js(
(async () => {
  const r = {};
  const t = document.createElement("textarea");
  document.body.appendChild(t);
  t.focus();
  let event = "";
  const onPaste = (e) => { event = e.clipboardData.getData("text/plain"); };
  document.addEventListener("paste", onPaste);
  try { r.topCommand = document.execCommand("paste"); } catch (_) { r.topCommand = "threw"; }
  document.removeEventListener("paste", onPaste);
  r.topPasted = t.value + event;
  t.remove();
  const answer = new Promise((ok) => window.addEventListener("message", (e) => ok(e.data)));
  const f = document.createElement("iframe");
  f.src = FRAME;
  document.body.appendChild(f);
  r.frame = await Promise.race([answer, sleep(20000).then(() => "no answer")]);
  report("read", r);
})();
)js";
}

TEST(Clipboard, NoFrameOrPageScriptReadsIt) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  // xclip holds the selection in the background until the desktop ends.
  ASSERT_EQ(run_tool(desktop, std::string("printf %s \"") + SECRET + "\" | xclip -d " + desktop.display() + " -i -selection clipboard"), 0);
  // Confirms the secret is really on the clipboard first, so an empty read by the page below means
  // a refusal, not an empty clipboard.
  ASSERT_EQ(read_clipboard(desktop), std::optional<std::string>(SECRET));
  HttpServer site;
  site.route("/reader", Reply{200, READER, {{"Content-Type", "text/html; charset=utf-8"}}});
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), readers_script(site.base_url() + "/reader")));
  Json r = report_value(program.wait_report("read", 90s));
  ASSERT_TRUE(r.is_object()) << program.output();
  SCOPED_TRACE(r.dump(2));
  // Exactly one request to the site shows the frame loaded, so its empty answer counts as a
  // refusal, not a page that never ran.
  ASSERT_EQ(site.request_count(), 1u) << "the frame loaded";
  EXPECT_EQ(r["frame"]["pasted"], "") << "the frame read nothing";
  EXPECT_EQ(r["frame"]["command"], false);
  EXPECT_EQ(r["frame"]["api"], "refused");
  EXPECT_EQ(r["topCommand"], false);
  EXPECT_EQ(r["topPasted"], "") << "nor did the page's own script";
  // The page's attempts must leave the clipboard's content in place.
  EXPECT_EQ(read_clipboard(desktop), std::optional<std::string>(SECRET));
}

// The page's copy button, clicked for real: the watch link with the session code lands on
// the clipboard. The account is set the way the page's detection sets it.
constexpr const char* COPY = R"js(
(async () => {
  const button = document.getElementById("code-copy");
  while (!sessionCode || button.offsetParent === null) await sleep(100);
  linkedAccount = { puuid: "p-1", game_name: "Copier", tag_line: "EUW", summoner_level: 30 };
  // The first start's notice about what the program reads covers the page: dismissed.
  const ack = document.getElementById("ack-ok");
  for (let i = 0; i < 20 && ack.offsetParent === null; i++) await sleep(100);
  if (ack.offsetParent !== null) ack.click();
  await sleep(300);
  const b = button.getBoundingClientRect();
  report("button", { x: Math.round(b.left + b.width / 2), y: Math.round(b.top + b.height / 2), link: watchUrl(),
                     code: sessionCode });
})();
new MutationObserver(() => {
  const b = document.getElementById("code-copy");
  if (b.classList.contains("copied")) report("copied", b.textContent);
}).observe(document.getElementById("code-copy"), { attributes: true, childList: true });
)js";

TEST(Clipboard, TheCopyButtonWritesTheWatchLink) {
  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), COPY));
  Json at = report_value(program.wait_report("button", 60s));
  ASSERT_TRUE(at.is_object()) << program.output();
  // The window must be mapped so its position is known and the click lands on it.
  auto w = wait_window(desktop.x(), is_mapped);
  ASSERT_TRUE(is_mapped(w));
  std::string link = at["link"];
  // The link the page would copy must carry the current session code in its query.
  ASSERT_NE(link.find("?code=" + at["code"].get<std::string>()), std::string::npos) << link;
  // The button's centre is reported relative to the page, and adding the window's origin gives
  // screen coordinates. For example, a window at 490,250 and a centre at 150,200 give a click at
  // 640,450.
  int x = w->x + at["x"].get<int>(), y = w->y + at["y"].get<int>();
  // Moving, pausing, then pressing and releasing as separate steps makes the page see a real click
  // by the user, not a scripted one.
  ASSERT_EQ(run_tool(desktop, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                    " sleep 0.3 mousedown 1 sleep 0.1 mouseup 1"),
            0);
  // The observer reports the button's text as JSON once the button gains the "copied" class, so
  // the awaited line is the name followed by "copied!" in quotes.
  EXPECT_EQ(program.wait_report("copied", 30s), std::optional<std::string>("copied \"copied!\"")) << program.output();
  std::optional<std::string> copied;
  // The clipboard may change only after the button does, so it is polled up to 100 times, 100 ms
  // apart: about 10 seconds in all.
  for (int i = 0; i < 100 && copied != link; ++i) {
    copied = read_clipboard(desktop);
    if (copied != link) std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(copied, std::optional<std::string>(link));
}

}  // namespace
}  // namespace zc::test
