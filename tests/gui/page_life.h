#pragma once
// What the tests of the page's life look at: whether the document that first loaded is still
// there and its bridge answers, and the web processes of the program.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "gui_harness.h"
#include "json/json.h"

namespace zc::test {

// A page script part that reports "loaded {doc, href}" once per document (every top-frame
// document gets the test script, a foreign one too) and then, every 200 ms, "alive {doc, n,
// ok, href}" after a bridge round trip. `doc` is random per document.
inline constexpr const char* HEARTBEAT = R"js(
const doc = Math.random().toString(36).slice(2);
report("loaded", { doc, href: location.href });
(async () => {
  for (let n = 0; ; n++) {
    const r = await settle(Promise.resolve().then(() => window.connector.invoke("launched_quiet")));
    report("alive", { doc, n, ok: r.ok, href: location.href });
    await sleep(200);
  }
})();
)js";

// The report's JSON after its tag, or null.
Json report_value(const std::optional<std::string>& line);

// Drops the heartbeats reported so far and answers the next one, or null.
Json next_heartbeat(Program& program, std::chrono::milliseconds timeout = 30s);

// Whether a heartbeat is the page's own document `doc` at its own address, answered by the bridge.
bool is_own_page(const Json& beat, const std::string& doc);

// The program's web processes (WebKitWebProcess children of `pid`).
std::vector<pid_t> web_processes(pid_t pid);

}  // namespace zc::test
