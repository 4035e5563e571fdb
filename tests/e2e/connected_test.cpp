// End to end: the real program under an X server with a compositing manager, its real page, the
// mock League client in champion select (the real captures, one after another), the fake web
// service and a WSS relay. From start-up to the connected view; the client probed at the
// champion-select cadence; the account linked about every 3 s; champion select streamed to the
// relay; a screenshot of the connected view kept for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "gui/gui_harness.h"
#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/relay_server.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;

const char* FLOW = "/lol-gameflow/v1/gameflow-phase";
const char* CS = "/lol-champ-select/v1/session";
const char* ME = "/lol-summoner/v1/current-summoner";
const char* CHAT = "/lol-chat/v1/me";
const char* PUUID = "e2e-puuid-1";
// The champion-select captures in file-name order (the order they were taken in).
std::vector<Json> champ_select_series() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(fixtures_dir() / "lcu")) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("cs-") && name.ends_with(".json")) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Json> series;
  for (const auto& f : files) series.push_back(Json::parse(*read_text(f)));
  return series;
}

// The page's state, reported by the test script (it reads the page, it changes nothing): the
// acknowledgement's button while it is shown, and the connected view once the client, its
// account and champion select are on screen.
constexpr const char* WATCH_PAGE = R"js(
const text = (id) => (document.getElementById(id) || {}).textContent || "";
let ackSent = false;
const watch = setInterval(() => {
  const ack = document.getElementById("ack-overlay");
  if (!ackSent && ack.style.display === "flex") {
    const r = document.getElementById("ack-ok").getBoundingClientRect();
    report("ack", { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) });
    ackSent = true;
  }
  const active = document.querySelector(".view.active");
  if (ack.style.display !== "flex" && text("status-text") === "Connected" && text("riot-id-label") !== ""
      && text("phase-label") !== "") {
    clearInterval(watch);
    requestAnimationFrame(() => requestAnimationFrame(() => report("connected", {
      view: active ? active.id : "", status: text("status-text"), riot: text("riot-id-label"),
      phase: text("phase-label"), who: text("user-display-header"),
      store: { ack: localStorage.getItem("zobrin_connector_ack"), replays: localStorage.getItem("zobrin_connector_replays") },
    })));
  }
}, 100);
)js";

Json report_value(const std::string& report) {
  auto space = report.find(' ');
  return Json::parse(space == std::string::npos ? "null" : report.substr(space + 1));
}

fs::path artifacts_dir() {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  return fs::path(dir ? dir : ZOBRIN_BINARY_DIR) / "tests" / "e2e-artifacts";
}

std::vector<Json> relay_texts(const RelayServer& relay, int connection) {
  std::vector<Json> out;
  for (const auto& f : relay.frames_of(connection)) {
    if (f.op == RelayFrame::Op::text) out.push_back(Json::parse(f.payload, nullptr, false));
  }
  return out;
}

// Whether the relay has received a message of `type` (of type "session_update": one that
// carries the champion-select session `session`, when given).
bool relay_heard(const RelayServer& relay, const std::string& type, const Json* session) {
  for (const auto& f : relay.frames()) {
    if (f.op != RelayFrame::Op::text) continue;
    const Json m = Json::parse(f.payload, nullptr, false);
    if (!m.is_object() || m.value("type", "") != type) continue;
    if (!session) return true;
    if (m.contains("data") && m["data"].is_object() && m["data"].contains("data") && m["data"]["data"] == *session)
      return true;
  }
  return false;
}

TEST(EndToEnd, ChampSelectFromTheClientToTheRelay) {
  const auto series = champ_select_series();
  ASSERT_GE(series.size(), 4u);

  FakeService service;  // also trusts the test CA for the program
  service.on("link_account", Reply::json({{"linked", true}}));
  service.on("games_wanted", Reply::json({{"wanted", Json::array()}}));
  service.on("rank_past_sync", Reply::json({{"wanted", Json::array()}}));
  RelayServer relay;
  MockClient client;  // ZOBRIN_MOCK_LCU for the program
  client.route(FLOW, Reply::json("ChampSelect"));
  client.route(ME, Reply::json({{"puuid", PUUID}, {"summonerLevel", 187}}));
  client.route(CHAT, Reply::json({{"gameName", "Zed Enjoyer"}, {"gameTag", "EUW"}}));
  // The series one capture after another, then the last one stays. It starts once the relay has
  // heard of the account (the page pushes nothing before), and each capture is answered until
  // the relay holds it, so that every capture reaches it however slowly the page polls.
  auto started = std::make_shared<bool>(false);
  auto index = std::make_shared<std::size_t>(0);
  auto served_last = std::make_shared<std::atomic<bool>>(false);
  client.route(CS, [started, index, served_last, &series, &relay](const RecordedRequest&) {
    if (!*started) *started = relay_heard(relay, "account_linked", nullptr);
    else if (*index + 1 < series.size() && relay_heard(relay, "session_update", &series[*index])) ++*index;
    if (*index + 1 == series.size()) *served_last = true;
    return Reply::json(series[*index]);
  });

  Desktop desktop;
  ASSERT_TRUE(desktop.ready()) << desktop.error();
  TempDir dir;
  Program program(desktop, {}, page_script(dir.path(), WATCH_PAGE));
  auto w = wait_window(desktop.x(), is_mapped);
  ASSERT_TRUE(is_mapped(w)) << program.output();

  // A first run: the acknowledgement comes first; "Got it" is clicked as a user would.
  auto ack = program.wait_report("ack", 30s);
  ASSERT_TRUE(ack) << program.output();
  Json at = report_value(*ack);
  const std::string click = "xdotool mousemove " + std::to_string(w->x + at["x"].get<int>()) + " " +
                            std::to_string(w->y + at["y"].get<int>()) + " click 1";
  ASSERT_EQ(run_tool(desktop, click), 0);

  auto connected = program.wait_report("connected", 30s);
  ASSERT_TRUE(connected) << program.output();
  Json view = report_value(*connected);
  EXPECT_EQ(view["view"], "view-connected");
  EXPECT_EQ(view["status"], "Connected");
  EXPECT_EQ(view["riot"], "Zed Enjoyer#EUW");
  EXPECT_EQ(view["who"], "Not signed in");
  EXPECT_TRUE(view["phase"] == "Declaring intent" || view["phase"] == "Bans & Picks" || view["phase"] == "Locked in" ||
              view["phase"] == "Champ Select")
      << view["phase"];
  EXPECT_EQ(view["store"]["ack"], "2026-11-replays") << "the click reached the page";

  // A window of real time: the probes, the game-state reads and the links in it.
  const auto flow_before = client.requests_to(FLOW).size();
  const auto cs_before = client.requests_to(CS).size();
  const auto links_before = service.requests_for("link_account").size();
  const auto window = 9s;
  std::this_thread::sleep_for(window);
  const auto flow = client.requests_to(FLOW).size() - flow_before;
  const auto reads = client.requests_to(CS).size() - cs_before;
  // Every probe reads the phase, and so does every game-state read that follows it.
  const auto probes = flow - reads;
  // 100 ms after the last probe finished: about 9 a second on loopback; a wide window, no timing.
  EXPECT_GE(probes, 40u) << "probes in 9 s";
  EXPECT_LE(probes, 91u) << "probes in 9 s: at most one per 100 ms";
  EXPECT_LE(reads > probes ? reads - probes : probes - reads, 3u) << "one game-state read per probe";
  // The heartbeat: one link every 3 s, with the phase and the account.
  const auto links = service.requests_for("link_account");
  const auto linked = links.size() - links_before;
  EXPECT_GE(linked, 2u);
  EXPECT_LE(linked, 4u);
  ASSERT_FALSE(links.empty());
  Json body = Json::parse(links.back().body);
  EXPECT_EQ(body["puuid"], PUUID);
  EXPECT_EQ(body["game_phase"], "champselect");
  EXPECT_EQ(body["requires_code"], true);

  // The rest of the series, until its last capture has reached the relay.
  ASSERT_TRUE(RelayServer::wait_until([&] { return served_last->load(); }, 30s));
  EXPECT_TRUE(RelayServer::wait_until([&] { return relay_heard(relay, "session_update", &series.back()); }, 30s))
      << "the last capture did not reach the relay";

  // The relay: one connection, its "auth" first with the page's code, the account announced
  // once, and champion select as "session_update" frames, the whole series in order.
  ASSERT_GE(relay.upgraded(), 1);
  EXPECT_EQ(relay.upgraded(), 1) << "the relay stayed up: one connection";
  auto texts = relay_texts(relay, 1);
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts[0]["type"], "auth");
  EXPECT_TRUE(texts[0]["sessionCode"].is_string() && texts[0]["sessionCode"].get<std::string>().size() == 6)
      << texts[0].dump();
  std::vector<Json> updates;
  int announced = 0;
  for (const auto& m : texts) {
    if (m.value("type", "") == "account_linked") {
      ++announced;
      EXPECT_EQ(m["data"]["puuid"], PUUID);
      EXPECT_EQ(m["data"]["game_name"], "Zed Enjoyer");
      EXPECT_EQ(m["data"]["summoner_level"], 187);
    }
    if (m.value("type", "") != "session_update") continue;
    EXPECT_EQ(m["sessionId"], PUUID);
    EXPECT_EQ(m["data"]["phase"], "ChampSelect");
    if (updates.empty() || updates.back() != m["data"]["data"]) updates.push_back(m["data"]["data"]);
  }
  EXPECT_EQ(announced, 1);
  // Named by game and counter, so that a failure reads short.
  auto names = [](const std::vector<Json>& sessions) {
    std::vector<std::string> out;
    for (const auto& j : sessions) out.push_back(std::to_string(j.value("gameId", 0LL)) + "/" + std::to_string(j.value("counter", 0)));
    return out;
  };
  EXPECT_EQ(names(updates), names(series)) << "every capture reached the relay once, in order";
  EXPECT_TRUE(updates == series) << "and whole";
  for (const auto& m : texts) EXPECT_NE(m.value("type", ""), "session_end");

  // The connected view as the user sees it, through the compositor (last: taking it holds the
  // X server for a moment, and with it the page).
  fs::create_directories(artifacts_dir());
  const fs::path shot = artifacts_dir() / "connected.png";
  fs::remove(shot);
  std::this_thread::sleep_for(500ms);
  w = find_window(desktop.x());
  ASSERT_TRUE(w);
  const std::string crop = std::to_string(w->width) + "x" + std::to_string(w->height) + "+" + std::to_string(w->x) +
                           "+" + std::to_string(w->y);
  EXPECT_EQ(run_tool(desktop, "import -window root -crop " + crop + " +repage " + shot.string()), 0);
  EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;

  program.stop();
}

}  // namespace
}  // namespace zc::test
