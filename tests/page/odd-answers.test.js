// Whatever the program answers: every command and every window, updater, start-up and shortcut
// operation answering the same odd value (or failing), through start-up, a minute of polling and the
// user's clicks. The page keeps polling and reports nothing: no page error, no console error, no
// unhandled rejection (the harness's close() fails on any of them).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const COMMANDS = ["bench_lcu", "game_viewport", "games_sync", "get_current_summoner", "get_game_state",
  "get_lcu_status", "get_session", "league_covers_us", "link_account", "open_browser", "rank_past_sync",
  "relay_connect", "relay_disconnect", "relay_last_error", "relay_send", "relay_status", "relay_update_code",
  "replays_sync", "set_close_hides", "signout", "start_auth_flow", "plugin:autostart|enable", "plugin:autostart|disable"];
const OPERATIONS = ["window.show", "window.hide", "window.close", "window.minimize", "window.unminimize",
  "window.toggleMaximize", "window.setFocus", "window.requestUserAttention", "window.isVisible", "window.isMinimized",
  "window.isMaximized", "window.outerPosition", "window.outerSize", "window.setPosition", "window.setAlwaysOnTop",
  "window.setSkipTaskbar", "window.onResized", "app.getVersion", "updater.check", "globalShortcut.register",
  "globalShortcut.unregisterAll", "autostart.enable", "autostart.disable", "autostart.isEnabled"];

// Every name answers `arg.answer`, or fails with a text when `arg.fail`; the probe alone may be told
// to succeed, so that the page goes past it into the client's answers.
function answerEverything(bridge, arg) {
  for (const name of arg.names) {
    bridge.handlers[name] = () => {
      if (arg.fail && !(arg.probeOk && name === "get_lcu_status")) throw "refused: " + name;
      return JSON.parse(JSON.stringify(arg.answer === undefined ? null : arg.answer));
    };
  }
}

async function useThePage(p) {
  const click = (selector) => p.page.locator(selector).first().dispatchEvent("click");
  for (const selector of ["#settings-btn", "#open-with-league-toggle", "#overlay-toggle", "#replays-toggle",
    '[data-theme-opt="light"]', "#signin-prompt", "#signin-btn", "#cancel-btn", "#settings-btn", "#signout-btn",
    "#settings-close", "#logo-btn", "#version-label", "#require-code-toggle", "#code-show", "#code-copy",
    "#code-edit", "#code-refresh", "#code-edit", "#code-info", "#info-close", "#maximize-btn", "#maximize-btn",
    "#minimize-btn", "#close-btn", "#ack-privacy"]) {
    await click(selector);
    await p.tick(250);
  }
  await p.page.keyboard.press("Control+Shift+B");
  await p.tick(4000);
}

test("whatever every command and operation answers, the page keeps polling and reports nothing", async () => {
  // Each case: the one answer of everything, or a failure (the probe succeeding or not).
  const cases = [
    { name: "every call fails", fail: true },
    { name: "every call fails but the probe", fail: true, probeOk: true },
    { name: "null", answer: null },
    { name: "zero", answer: 0 },
    { name: "true", answer: true },
    { name: "an empty text", answer: "" },
    { name: "a text", answer: "ChampSelect" },
    { name: "an empty list", answer: [] },
    { name: "an empty object", answer: {} },
    { name: "a list of objects", answer: [{ phase: "InProgress" }] },
    // Objects whose known members have the wrong types.
    { name: "members of the wrong type", answer: { phase: 7, data: "x", champ_select_phase: {}, puuid: 5,
      game_name: ["a"], tag_line: null, summoner_level: "high", display_name: 3, version: {}, x: "1", y: null,
      width: -1, height: "tall", avg_ms: "fast" } },
    { name: "a name with members of the wrong type", answer: { phase: "Lobby", game_name: "G", tag_line: 5, puuid: 5,
      summoner_level: -3, display_name: "" } },
    { name: "a champion select of odd shape", answer: { phase: "ChampSelect", champ_select_phase: "BAN_PICK",
      data: { myTeam: [null, 3, { cellId: "1", championId: "x" }], localPlayerCellId: {}, actions: [[null], 4] },
      puuid: "p", game_name: "G", tag_line: "T" } },
    { name: "a live game of odd shape", answer: { phase: "InProgress", data: { activePlayer: null, allPlayers: [null, {}],
      gameData: 1 }, puuid: "p", game_name: "G", tag_line: "T" } },
  ];
  for (const c of cases) {
    const p = await openPage(env, {
      store: { zobrin_connector_ack: "2026-11-replays", zobrin_connector_replays: "1", zobrin_connector_overlay: "1" },
      setup: answerEverything,
      setupArg: { names: [...COMMANDS, ...OPERATIONS], answer: c.answer, fail: !!c.fail, probeOk: !!c.probeOk },
    });
    try {
      await p.tick(65000);
      await useThePage(p);
      const probes = await p.count("get_lcu_status");
      await p.tick(5000);
      // Still polling, at no more than one probe per 100 ms.
      const later = (await p.count("get_lcu_status")) - probes;
      assert.ok(later >= 20 && later <= 51, `${c.name}: ${later} probes in 5 s`);
    } finally {
      await p.close().catch((error) => { throw new Error(`${c.name}: ${error.message}`); });
    }
  }
});
