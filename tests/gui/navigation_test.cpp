// The top frame keeps the local page whatever tries to navigate it away (page script, a
// framed page's script, a link aimed at the top clicked in a frame, a dropped link), in the
// real web view; a framed page still navigates inside its frame.
#include <gtest/gtest.h>

#include <mutex>

#include "gui_harness.h"
#include "page_life.h"
#include "support/http_server.h"
#include "x_drop.h"

namespace zc::test {
namespace {

// The test's loopback site: the places navigations aim at, the frames that start them, and a
// queue of steps that the page fetches from /next.
class Site {
 public:
  Site() {
    server_.fallback([this](const RecordedRequest& r) { return answer(r); });
  }
  std::string base() const { return server_.base_url(); }
  void queue(const std::string& step) {
    std::lock_guard lock(m_);
    steps_.push_back(step);
  }
  // Whether a request for `path` came within `timeout`.
  bool wait_request(const std::string& path, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& r : server_.requests()) {
        if (r.path == path) return true;
      }
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

 private:
  Reply answer(const RecordedRequest& r) {
    Reply reply;
    reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Access-Control-Allow-Origin", "*"},
                     {"Cache-Control", "no-store"}};
    if (r.path == "/next") {
      std::lock_guard lock(m_);
      reply.headers[0].second = "text/plain; charset=utf-8";
      if (!steps_.empty()) {
        reply.body = steps_.front();
        steps_.erase(steps_.begin());
      }
    } else if (r.path == "/frame-script") {
      // A click (a gesture: without one WebKit refuses a framed page this of its own).
      reply.body = "<style>html,body{margin:0;height:100%;background:#c63}</style><script>"
                   "document.addEventListener('click', () => { top.location = '" + base() + "/from-frame'; });"
                   "</script>";
    } else if (r.path == "/frame-link") {
      reply.body =
          "<style>html,body{margin:0;height:100%}a{display:block;width:100%;height:100%;background:#36c}</style>"
          "<a id=a target=_top href='" + base() + "/from-link'>away</a>";
    } else if (r.path == "/frame-inside") {
      reply.body = "<p>inside</p><script>setTimeout(() => { location = '" + base() + "/frame-moved'; }, 10);</script>";
    } else if (r.path == "/frame-moved") {
      reply.body = "<p>moved</p><script>parent.postMessage('moved', '*');</script>";
    } else {
      reply.body = "<p>elsewhere</p>";
    }
    return reply;
  }
  HttpServer server_;
  std::mutex m_;
  std::vector<std::string> steps_;
};

// Runs the steps the test queues; reports "step NAME" once each is under way.
std::string steps_script(const std::string& base) {
  return std::string(HEARTBEAT) + "const BASE = '" + base + "';\n" + R"js(
const frame = (path) => {
  const f = document.createElement("iframe");
  f.style.cssText = "position:fixed;left:0;top:0;width:100%;height:100%;border:0;z-index:2147483647";
  f.src = BASE + path;
  document.body.appendChild(f);
  return f;
};
const steps = {
  page: () => { location.href = BASE + "/from-page"; },
  topFromFrame: () => {
    const f = frame("/frame-script");
    f.onload = () => report("frame-ready", { x: innerWidth / 2, y: innerHeight / 2 });
  },
  link: () => {
    const f = frame("/frame-link");
    f.onload = () => report("frame-ready", { x: innerWidth / 2, y: innerHeight / 2 });
  },
  inside: () => {
    window.addEventListener("message", (e) => { if (e.data === "moved") report("moved-inside", 1); });
    frame("/frame-inside");
  },
  blank: () => { location.href = "about:blank"; },
};
(async () => {
  if (location.origin !== "app://localhost") return;
  for (;;) {
    let step = "";
    try { step = await (await fetch(BASE + "/next")).text(); } catch (_) {}
    if (steps[step]) { steps[step](); report("step", step); }
    await sleep(100);
  }
})();
)js";
}

class Navigation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(desktop.ready()) << desktop.error();
    program = std::make_unique<Program>(desktop, std::vector<std::string>{},
                                        page_script(dir.path(), steps_script(site.base())));
    Json first = report_value(program->wait_report("loaded", 60s));
    ASSERT_TRUE(first.is_object()) << program->output();
    doc = first["doc"];
    ASSERT_TRUE(is_own_page(next_heartbeat(*program), doc)) << program->output();
    window = wait_window(desktop.x(), is_mapped);
    ASSERT_TRUE(is_mapped(window));
  }
  // Clicks the middle of the frame that the step made.
  void click_frame() {
    Json at = report_value(program->wait_report("frame-ready", 30s));
    ASSERT_TRUE(at.is_object()) << program->output();
    int x = window->x + at["x"].get<int>(), y = window->y + at["y"].get<int>();
    ASSERT_EQ(run_tool(desktop, "xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                    " sleep 0.3 mousedown 1 sleep 0.1 mouseup 1"),
              0);
  }
  void run(const std::string& step) {
    site.queue(step);
    ASSERT_EQ(program->wait_report("step", 30s), std::optional<std::string>("step \"" + step + "\""))
        << program->output();
  }
  // Once `path` was asked for (or `asked_within` passed when it never is) and the web view had a
  // moment to act on the answer: the first document is still there and its bridge answers,
  // and no other document has loaded.
  void expect_page_stays(const std::string& path, std::chrono::milliseconds asked_within = 20s) {
    bool asked = site.wait_request(path, asked_within);
    std::this_thread::sleep_for(asked ? 1500ms : 0ms);
    EXPECT_TRUE(is_own_page(next_heartbeat(*program), doc)) << path << "\n" << program->output();
    EXPECT_FALSE(program->wait_report("loaded", 0ms)) << path << ": another document loaded";
  }

  Desktop desktop;
  TempDir dir;
  Site site;
  std::unique_ptr<Program> program;
  std::string doc;
  std::optional<XWindow> window;
};

TEST_F(Navigation, PageScriptCannotNavigateTheTopAway) {
  run("page");
  expect_page_stays("/from-page");
}

TEST_F(Navigation, AFrameCannotNavigateTheTopAway) {
  run("topFromFrame");
  click_frame();
  EXPECT_TRUE(site.wait_request("/from-frame", 20s)) << "the frame's script set top.location";
  expect_page_stays("/from-frame");
}

TEST_F(Navigation, ATopLinkClickedInAFrameLeavesThePage) {
  run("link");
  click_frame();
  EXPECT_TRUE(site.wait_request("/from-link", 20s)) << "the click followed the link";
  expect_page_stays("/from-link");
}

TEST_F(Navigation, ADroppedLinkIsNotTakenAndLeavesThePage) {
  DropResult drop = drop_uri(desktop.x(), window->id, window->x + 150, window->y + 150, site.base() + "/from-drop\r\n");
  EXPECT_FALSE(drop.accepted) << "the web view takes no drop";
  EXPECT_FALSE(drop.data_sent);
  expect_page_stays("/from-drop", 2s);
}

TEST_F(Navigation, AFrameStillNavigatesInsideItself) {
  run("inside");
  EXPECT_TRUE(program->wait_report("moved-inside", 30s)) << program->output();
  EXPECT_TRUE(is_own_page(next_heartbeat(*program), doc));
}

// A load that commits without a response (about:blank) cannot be stopped before it replaces
// the page: the page is loaded again at once.
TEST_F(Navigation, AnEmptyDocumentInTheTopBringsThePageBack) {
  run("blank");
  for (;;) {
    Json loaded = report_value(program->wait_report("loaded", 30s));
    ASSERT_TRUE(loaded.is_object()) << program->output();
    if (!loaded.value("href", "").starts_with("app://localhost/index.html")) continue;
    EXPECT_TRUE(is_own_page(next_heartbeat(*program), loaded["doc"]));
    break;
  }
}

}  // namespace
}  // namespace zc::test
