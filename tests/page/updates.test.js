// The update flow: checks and their gating by game phase, the version label, the manual cool-down, the
// update overlay with its progress, the one retry after a missing package, and Exit.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACKNOWLEDGED = { zobrin_connector_ack: "2026-11-replays" };

// In the page: window.__offer(version, plan) makes the updater's next checks find that version; plan
// says what its download does: events to report, then fail with a text, or never settle.
// window.__downloads lists the versions whose download was started.
function updaterSetup(bridge, offer) {
  window.__downloads = [];
  window.__offered = null;
  window.__makeUpdate = (version, plan) => ({
    version,
    currentVersion: "0.2.53",
    date: null,
    body: "",
    downloadAndInstall(onEvent) {
      window.__downloads.push(version);
      for (const event of (plan && plan.events) || []) onEvent(event);
      if (plan && plan.fail) return Promise.reject(plan.fail);
      return new Promise(() => {});
    },
  });
  window.__offer = (version, plan) => {
    window.__offered = version === null ? null : window.__makeUpdate(version, plan);
  };
  window.__bridge.handlers["updater.check"] = () => {
    if (window.__checkFails) throw window.__checkFails;
    return window.__offered;
  };
  if (offer) window.__offer(offer.version, offer.plan);
}

function open(options = {}) {
  return openPage(env, {
    setup: updaterSetup, setupArg: options.offer || null,
    store: { ...ACKNOWLEDGED, ...(options.store || {}) },
  });
}

function overlay(p) {
  return p.state(() => ({
    shown: document.getElementById("update-overlay").style.display,
    detail: document.getElementById("update-detail").textContent,
    bar: document.getElementById("update-bar").style.width,
    buttons: document.getElementById("update-buttons").style.display !== "none",
    progress: document.getElementById("update-progress").style.display !== "none",
  }));
}

const label = (p) => p.text("#version-label");
const checks = (p) => p.calls("updater.check").then((c) => c.length);

test("an update found at load while the client is idle is shown at once", async () => {
  const p = await open({ offer: { version: "0.3.0" } });
  try {
    assert.deepEqual(await overlay(p),
      { shown: "flex", detail: "v0.3.0 available", bar: "0%", buttons: true, progress: false });
    assert.equal(await label(p), "v0.2.53", "a silent check changes no label");
    // While the overlay is shown the timer neither checks nor shows anything.
    await p.tick(180000);
    assert.equal(await checks(p), 1);
  } finally {
    await p.close();
  }
});

test("the busy phases hold a found update; the first quiet answer shows it", async () => {
  const p = await open();
  try {
    const gate = await p.state(() => ["idle", "lobby", "rehearsal", "endofgame", "waitingforstats",
      "champselect", "matchmaking", "readycheck", "inprogress", "gamestart", "reconnect"].map((phase) => {
      currentGamePhase = phase;
      return canShowUpdate();
    }));
    assert.deepEqual(gate, [true, true, true, true, true, false, false, false, false, false, false]);

    // Champion select: a manual check finds 0.3.0 and only says so on the label, for 4 s.
    await p.handle("get_lcu_status", () => "connected");
    await p.handle("get_game_state", () => ({ phase: "ChampSelect", champ_select_phase: "BAN_PICK", data: null }));
    await p.tick(500);
    await p.page.evaluate(() => window.__offer("0.3.0"));
    await p.page.click("#version-label");
    await p.tick(0);
    assert.equal(await label(p), "v0.3.0 ready");
    assert.equal((await overlay(p)).shown, "none");
    await p.tick(3999);
    assert.equal(await label(p), "v0.3.0 ready");
    await p.tick(1);
    assert.equal(await label(p), "v0.2.53");
    // Held: the 60 s timer makes no further check while in champion select, and shows nothing.
    const before = await checks(p);
    await p.tick(120000);
    assert.equal(await checks(p), before);
    assert.equal((await overlay(p)).shown, "none");
    // The draft ends: the next poll answer shows it.
    await p.handle("get_game_state", () => ({ phase: "Lobby", champ_select_phase: null, data: null }));
    await p.tick(400);
    assert.deepEqual(await overlay(p),
      { shown: "flex", detail: "v0.3.0 available", bar: "0%", buttons: true, progress: false });
    assert.equal(await checks(p), before);
  } finally {
    await p.close();
  }
});

// A client already in the given phase at load. With hold, its first game-state answer waits until the
// test releases it, so the update check at load surely answers first (as it can on a slow client).
function clientAtLoad(bridge, arg) {
  bridge.handlers.get_lcu_status = () => null;
  window.__phase = arg.phase;
  bridge.handlers.get_game_state = () => ({ phase: window.__phase, champ_select_phase: null,
    data: window.__phase === "InProgress" ? { allPlayers: [] } : null });
  if (arg.hold) bridge.hold("get_game_state", 1);
}

test("an update found at load waits through a draft, a game or a reconnect until the lobby", async () => {
  for (const phase of ["ChampSelect", "InProgress", "Reconnect", "GameStart", "Matchmaking"]) {
    const p = await openPage(env, {
      store: ACKNOWLEDGED, setup: [updaterSetup, clientAtLoad], setupArg: { version: "0.3.0", phase, hold: true },
    });
    try {
      assert.equal(await checks(p), 1, phase);
      assert.equal((await overlay(p)).shown, "none", phase + ": nothing known of the client yet");
      await p.release(...(await p.held("get_game_state")).map((h) => h.id));
      await p.tick(130000); // many answers in that phase, and two update timer ticks
      assert.equal((await overlay(p)).shown, "none", phase);
      await p.page.evaluate(() => { window.__phase = "Lobby"; });
      await p.tick(400);
      assert.deepEqual(await overlay(p),
        { shown: "flex", detail: "v0.3.0 available", bar: "0%", buttons: true, progress: false }, phase);
    } finally {
      await p.close();
    }
  }
});

test("an update found at load with the client in the lobby, or idle, shows at once", async () => {
  for (const [phase, hold] of [["Lobby", false], ["Lobby", true], ["None", false], ["EndOfGame", true]]) {
    const p = await openPage(env, {
      store: ACKNOWLEDGED, setup: [updaterSetup, clientAtLoad], setupArg: { version: "0.3.0", phase, hold },
    });
    try {
      if (hold) await p.release(...(await p.held("get_game_state")).map((h) => h.id));
      assert.deepEqual(await overlay(p),
        { shown: "flex", detail: "v0.3.0 available", bar: "0%", buttons: true, progress: false }, phase);
    } finally {
      await p.close();
    }
  }
});

test("the 60 s timer checks while nothing is held and shows a quiet-time find", async () => {
  const p = await open();
  try {
    assert.equal(await checks(p), 1, "one silent check at load");
    await p.tick(59999);
    assert.equal(await checks(p), 1);
    await p.tick(1);
    assert.equal(await checks(p), 2);
    await p.page.evaluate(() => { window.__checkFails = "network down"; });
    await p.tick(60000);
    assert.equal(await checks(p), 3);
    assert.equal(await label(p), "v0.2.53", "a failed background check is silent");
    await p.page.evaluate(() => { window.__checkFails = null; window.__offer("0.3.0"); });
    await p.tick(60000);
    assert.equal((await overlay(p)).detail, "v0.3.0 available");
  } finally {
    await p.close();
  }
});

test("manual checks: the label's texts, their revert times and the 3 s cool-down", async () => {
  const p = await open();
  try {
    await p.tick(0);
    const base = await checks(p);
    await p.page.click("#version-label");
    await p.tick(0);
    assert.equal(await label(p), "up to date");
    await p.tick(1999);
    assert.equal(await label(p), "up to date");
    await p.tick(1);
    assert.equal(await label(p), "v0.2.53");
    assert.equal(await checks(p), base + 1);

    // Within 3 s of the last manual check a click does nothing; after 3 s it checks again.
    await p.tick(999);
    await p.page.click("#version-label");
    await p.tick(0);
    assert.equal(await checks(p), base + 1);
    assert.equal(await label(p), "v0.2.53");
    await p.tick(1);
    await p.page.evaluate(() => { window.__checkFails = "timed out"; });
    await p.page.click("#version-label");
    await p.tick(0);
    assert.equal(await checks(p), base + 2);
    assert.equal(await label(p), "check failed");
    await p.tick(2000);
    assert.equal(await label(p), "v0.2.53");

    // A slow check shows "checking" until it answers; the click never copies the watch link.
    await p.page.evaluate(() => {
      window.__checkFails = null;
      window.__bridge.handlers["updater.check"] = () => new Promise((resolve) => { window.__answer = resolve; });
    });
    await p.tick(3000);
    await p.page.click("#version-label");
    await p.tick(0);
    assert.equal(await label(p), "checking");
    await p.tick(10000);
    assert.equal(await label(p), "checking", "no revert while checking");
    await p.page.evaluate(() => window.__answer(window.__makeUpdate("0.3.0")));
    await p.tick(0);
    assert.equal(await label(p), "v0.2.53", "a find at a quiet time puts the version back and shows the overlay");
    assert.equal((await overlay(p)).shown, "flex");
    assert.equal(await p.state(() => pendingUpdate.version), "0.3.0");
  } finally {
    await p.close();
  }
});

test("download progress: percentages, Progress before Started, Restarting", async () => {
  const cases = [
    ["a known length", [
      { event: "Started", data: { contentLength: 1000 } },
      { event: "Progress", data: { chunkLength: 250 } },
      { event: "Progress", data: { chunkLength: 124 } },
    ], { detail: "v0.3.0 — 37%", bar: "37%" }],
    ["Progress before Started", [
      { event: "Progress", data: { chunkLength: 500 } },
    ], { detail: "v0.3.0 — 0%", bar: "0%" }],
    ["a zero length", [
      { event: "Started", data: { contentLength: 0 } },
      { event: "Progress", data: { chunkLength: 500 } },
    ], { detail: "v0.3.0 — 0%", bar: "0%" }],
    ["finished", [
      { event: "Started", data: { contentLength: 10 } },
      { event: "Progress", data: { chunkLength: 10 } },
      { event: "Finished" },
    ], { detail: "Restarting...", bar: "100%" }],
  ];
  for (const [what, events, expected] of cases) {
    const p = await open({ offer: { version: "0.3.0", plan: { events } } });
    try {
      await p.page.click("#update-btn");
      await p.tick(0);
      const o = await overlay(p);
      assert.deepEqual({ detail: o.detail, bar: o.bar, buttons: o.buttons, progress: o.progress },
        { ...expected, buttons: false, progress: true }, what);
    } finally {
      await p.close();
    }
  }
});

test("Update re-checks first and installs the newest; a failed re-check keeps the one in hand", async () => {
  const p = await open({ offer: { version: "0.3.0" } });
  try {
    await p.page.evaluate(() => {
      window.__bridge.handlers["updater.check"] = () => new Promise((resolve) => { window.__answer = resolve; });
    });
    await p.page.click("#update-btn");
    await p.tick(0);
    assert.deepEqual(await overlay(p).then((o) => [o.detail, o.buttons, o.progress]), ["Checking...", false, true]);
    await p.page.evaluate(() => window.__answer(window.__makeUpdate("0.3.1")));
    await p.tick(0);
    assert.equal((await overlay(p)).detail, "v0.3.1 — Downloading...");
    assert.deepEqual(await p.state(() => [window.__downloads, pendingUpdate.version]), [["0.3.1"], "0.3.1"]);
  } finally {
    await p.close();
  }
  const q = await open({ offer: { version: "0.3.0" } });
  try {
    await q.page.evaluate(() => { window.__checkFails = "offline"; });
    await q.page.click("#update-btn");
    await q.tick(0);
    assert.equal((await overlay(q)).detail, "v0.3.0 — Downloading...");
    assert.deepEqual(await q.state(() => window.__downloads), ["0.3.0"]);
  } finally {
    await q.close();
  }
});

test("a missing package is retried once against a newer release; otherwise the failure is shown", async () => {
  // 0.3.0's package is gone ("Not Found"); the re-check finds 0.3.1, which downloads.
  const p = await open({ offer: { version: "0.3.0", plan: { fail: "HTTP status 404 NOT FOUND" } } });
  try {
    await p.page.evaluate(() => {
      const first = window.__offered;
      let n = 0;
      // The click's re-check still answers 0.3.0; the retry's check answers 0.3.1.
      window.__bridge.handlers["updater.check"] = () => (++n === 1 ? first : window.__makeUpdate("0.3.1",
        { events: [{ event: "Started", data: { contentLength: 100 } }, { event: "Progress", data: { chunkLength: 50 } }] }));
    });
    await p.page.click("#update-btn");
    await p.tick(0);
    assert.deepEqual(await p.state(() => [window.__downloads, pendingUpdate.version]), [["0.3.0", "0.3.1"], "0.3.1"]);
    assert.equal((await overlay(p)).detail, "v0.3.1 — 50%");
  } finally {
    await p.close();
  }

  const cases = [
    ["the same version found again", "package not found", "0.3.0", "Update failed: package not found"],
    ["nothing found", "404", null, "Update failed: 404"],
    ["another failure is not retried", "signature check failed", "0.3.1", "Update failed: signature check failed"],
  ];
  for (const [what, fail, recheck, detail] of cases) {
    const q = await open({ offer: { version: "0.3.0", plan: { fail } } });
    try {
      await q.page.evaluate(([v, f]) => {
        const first = window.__offered;
        let n = 0;
        window.__bridge.handlers["updater.check"] = () =>
          (++n === 1 ? first : v === null ? null : window.__makeUpdate(v, { fail: f }));
      }, [recheck, fail]);
      await q.page.click("#update-btn");
      await q.tick(0);
      assert.deepEqual(await overlay(q).then((o) => [o.detail, o.buttons, o.progress]), [detail, true, false], what);
      assert.deepEqual(await q.state(() => window.__downloads), ["0.3.0"], what);
      // Pressing Update again is allowed: this overlay has retried, so a second 404 is not retried again.
      if (what === "the same version found again") {
        await q.page.click("#update-btn");
        await q.tick(0);
        assert.equal((await overlay(q)).detail, detail);
        assert.equal(await q.calls("updater.check").then((c) => c.length), 4, "click, retry, click: no second retry");
      }
    } finally {
      await q.close();
    }
  }
});

test("Exit closes the way the title bar's close does, with Open with League on and off", async () => {
  for (const [league, hides] of [["1", true], ["0", false]]) {
    const p = await open({ offer: { version: "0.3.0" }, store: { zobrin_connector_open_with_league: league } });
    try {
      await p.page.click("#update-skip-btn");
      await p.tick(0);
      assert.equal(await p.calls("window.close").then((c) => c.length), 1);
      // The shell hides instead of closing exactly when the page asked it to.
      assert.deepEqual((await p.calls("set_close_hides")).map((c) => c.args), [{ on: hides }]);
    } finally {
      await p.close();
    }
  }
});

// ---------- no update over a game that runs without its client ----------

// League can close its client for the length of a game. window.__clientUp says whether the client
// answers its probes, window.__phase what it answers, window.__game the game window's rectangle
// (game_viewport), or window.__viewportFails that the look-up fails.
function clientAndGameSetup(bridge, arg) {
  window.__clientUp = arg.clientUp;
  window.__phase = arg.phase;
  window.__game = arg.game;
  window.__viewportFails = false;
  // The updater finds arg.version from load on, or nothing until the test offers one.
  if (!arg.version) window.__offer(null);
  bridge.handlers.get_lcu_status = () => {
    if (!window.__clientUp) throw "League client not detected";
    return "connected";
  };
  bridge.handlers.get_game_state = () => ({ phase: window.__phase, champ_select_phase: null,
    data: window.__phase === "InProgress" ? { allPlayers: [] } : null });
  bridge.handlers.game_viewport = () => {
    if (window.__viewportFails) throw "no display";
    return window.__game;
  };
}

const GAME_WINDOW = { x: 0, y: 0, width: 1920, height: 1080 };

test("a game going on after League closed its client holds the update until a quiet phase", async () => {
  const p = await openPage(env, {
    store: ACKNOWLEDGED, setup: [updaterSetup, clientAndGameSetup],
    setupArg: { clientUp: true, phase: "InProgress", game: GAME_WINDOW },
  });
  try {
    await p.tick(1000);
    await p.page.evaluate(() => window.__offer("0.3.0"));
    await p.tick(60000);
    assert.equal(await p.state(() => pendingUpdate && pendingUpdate.version), "0.3.0", "found and held in game");
    assert.equal((await overlay(p)).shown, "none");

    // The client closes itself for the game; the game window stays.
    await p.page.evaluate(() => { window.__clientUp = false; });
    await p.tick(1000);
    assert.equal(await p.text("#status-text"), "Disconnected");
    for (let second = 0; second < 61; second += 1) {
      await p.tick(1000);
      assert.equal((await overlay(p)).shown, "none", `no update over the game at ${second + 1} s`);
    }
    // The game window goes: the last phase known is still the game's, so the update still waits.
    await p.page.evaluate(() => { window.__game = null; });
    await p.tick(61000);
    assert.equal((await overlay(p)).shown, "none", "the last phase known was the game");

    // The client comes back after the game, in the lobby: the update shows.
    await p.page.evaluate(() => { window.__clientUp = true; window.__phase = "Lobby"; });
    await p.tick(1000);
    assert.deepEqual(await overlay(p),
      { shown: "flex", detail: "v0.3.0 available", bar: "0%", buttons: true, progress: false });
  } finally {
    await p.close();
  }
});

test("a held update shows only at a quiet phase with no game window up, the client answering or not", async () => {
  // [what, the client's phase (null: never seen), whether the client stays, game window, viewport fails,
  // shown]. The client may answer a quiet phase while the game's window is still up ("PreEndOfGame" at
  // the game's end): the window decides then too.
  const cases = [
    ["lost in game, game window up", "InProgress", false, GAME_WINDOW, false, false],
    ["lost in game, game window gone", "InProgress", false, null, false, false],
    ["lost in champion select", "ChampSelect", false, null, false, false],
    ["lost in the lobby, game window up", "Lobby", false, GAME_WINDOW, false, false],
    ["lost in the lobby, no game window", "Lobby", false, null, false, true],
    ["lost after the game", "EndOfGame", false, null, false, true],
    ["never seen, game window up", null, false, GAME_WINDOW, false, false],
    ["never seen, the look-up fails", null, false, null, true, false],
    ["never seen, no game window", null, false, null, false, true],
    ["answering PreEndOfGame, game window up", "PreEndOfGame", true, GAME_WINDOW, false, false],
    ["answering WaitingForStats, game window up", "WaitingForStats", true, GAME_WINDOW, false, false],
    ["answering the lobby, game window up", "Lobby", true, GAME_WINDOW, false, false],
    ["answering EndOfGame, the look-up fails", "EndOfGame", true, null, true, false],
    ["answering EndOfGame, no game window", "EndOfGame", true, null, false, true],
  ];
  for (const [what, phase, stays, game, viewportFails, shown] of cases) {
    const p = await openPage(env, {
      store: ACKNOWLEDGED, setup: [updaterSetup, clientAndGameSetup],
      setupArg: { clientUp: phase !== null, phase: phase || "None", game },
    });
    try {
      await p.page.evaluate((fails) => { window.__viewportFails = fails; }, viewportFails);
      await p.tick(1000);
      await p.page.evaluate((up) => { window.__clientUp = up; window.__offer("0.3.0"); }, stays);
      await p.tick(1000);
      await p.tick(60000); // the update timer's check finds it, the client gone or still answering
      assert.equal(await p.state(() => pendingUpdate && pendingUpdate.version), "0.3.0", what);
      assert.equal((await overlay(p)).shown, shown ? "flex" : "none", what);
    } finally {
      await p.close();
    }
  }
});

test("the client answering PreEndOfGame over the game's window holds the update until the window goes", async () => {
  const p = await openPage(env, {
    store: ACKNOWLEDGED, setup: [updaterSetup, clientAndGameSetup],
    setupArg: { clientUp: true, phase: "InProgress", game: GAME_WINDOW },
  });
  try {
    await p.tick(1000);
    assert.equal(await p.count("game_viewport"), 0, "no update held: the game window is not asked for");
    await p.page.evaluate(() => window.__offer("0.3.0"));
    await p.tick(60000);
    assert.equal(await p.state(() => pendingUpdate && pendingUpdate.version), "0.3.0", "found and held in game");
    assert.equal(await p.count("game_viewport"), 0, "a busy phase holds it without asking for the window");

    // The game ends: the client answers "PreEndOfGame" while the game's window is still up.
    await p.page.evaluate(() => { window.__phase = "PreEndOfGame"; });
    for (let second = 0; second < 70; second += 1) {
      await p.tick(1000);
      assert.equal((await overlay(p)).shown, "none", `no update over the game's window at ${second + 1} s`);
    }
    assert.ok(await p.count("game_viewport") > 0, "the quiet phase asks for the game's window");

    // The game's window goes: the next answer shows the update.
    await p.page.evaluate(() => { window.__game = null; });
    await p.tick(400);
    assert.deepEqual(await overlay(p),
      { shown: "flex", detail: "v0.3.0 available", bar: "0%", buttons: true, progress: false });
  } finally {
    await p.close();
  }
});

test("no client at start-up: an update found at load waits for the game window to go", async () => {
  const p = await openPage(env, {
    store: ACKNOWLEDGED, setup: [updaterSetup, clientAndGameSetup],
    setupArg: { version: "0.3.0", clientUp: false, phase: "None", game: GAME_WINDOW },
  });
  try {
    await p.page.evaluate(() => window.__offer("0.3.0"));
    await p.page.click("#version-label");
    await p.tick(1000);
    assert.equal(await label(p), "v0.3.0 ready", "a manual find over the game says so on the label");
    assert.equal((await overlay(p)).shown, "none");
    await p.page.evaluate(() => { window.__game = null; });
    await p.tick(60000);
    assert.equal((await overlay(p)).shown, "flex", "the timer shows it once the game window is gone");
  } finally {
    await p.close();
  }
});
