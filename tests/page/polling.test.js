// Client polling: the probe cadence, the failure counter, phase labels, surfacing, the games-sync
// trigger on leaving a game, Open with League and the benchmark key.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage, START_TIME } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

// A client that answers every probe and reports window.__phase (and window.__sub in champion select).
function client(bridge, arg) {
  window.__phase = arg.phase;
  window.__sub = arg.sub;
  window.__covers = arg.covers === undefined ? false : arg.covers;
  bridge.handlers.get_lcu_status = () => null;
  bridge.handlers.get_game_state = () => window.__phase === "ChampSelect"
    ? { phase: "ChampSelect", champ_select_phase: window.__sub, data: { myTeam: [] } }
    : { phase: window.__phase, detail: null };
  bridge.handlers.league_covers_us = () => {
    if (window.__covers === "fail") throw "no window";
    return window.__covers;
  };
  if (arg.account) bridge.handlers.get_current_summoner = () => arg.account;
}

function gaps(times) {
  return times.slice(1).map((t, i) => t - times[i]);
}

test("probes come every 100 ms in champion select and every 200 ms otherwise, each after the last finished", async () => {
  const cases = [
    { phase: "ChampSelect", sub: "BAN_PICK", slow: 0, gap: 100 },
    { phase: "Lobby", slow: 0, gap: 200 },
    { phase: "None", slow: 0, gap: 200 },
    { phase: "InProgress", slow: 0, gap: 200 },
    { phase: "ChampSelect", sub: "BAN_PICK", slow: 350, gap: 450 },
    { phase: "Lobby", slow: 350, gap: 550 },
  ];
  for (const c of cases) {
    const p = await openPage(env, {
      setup: (bridge, arg) => {
        window.__phase = arg.phase;
        window.__sub = arg.sub;
        window.__inFlight = 0;
        window.__maxInFlight = 0;
        bridge.handlers.get_game_state = () => ({ phase: window.__phase, champ_select_phase: window.__sub, detail: null });
        bridge.handlers.get_lcu_status = () => {
          window.__inFlight += 1;
          window.__maxInFlight = Math.max(window.__maxInFlight, window.__inFlight);
          const done = () => { window.__inFlight -= 1; return null; };
          return arg.slow ? new Promise((r) => setTimeout(() => r(done()), arg.slow)) : done();
        };
      },
      setupArg: c,
    });
    try {
      await p.tick(2000); // the first answers set the phase
      await p.clearCalls();
      await p.page.evaluate(() => { window.__maxInFlight = 0; });
      await p.tick(10000);
      const times = (await p.calls("get_lcu_status")).map((x) => x.time);
      assert.ok(times.length > 5, JSON.stringify(c));
      assert.deepEqual([...new Set(gaps(times))], [c.gap], JSON.stringify(c));
      assert.equal(await p.state(() => window.__maxInFlight), 1, "one probe at a time: " + JSON.stringify(c));
    } finally {
      await p.close();
    }
  }
});

test("the first failure shows Disconnected; after a success one failure is tolerated", async () => {
  // Each case: the probe outcomes in order (the last one repeats), the status text and the number of
  // "account_disconnected" messages after them.
  const cases = [
    { probes: [false], text: "Disconnected", dot: "status-dot disconnected", sent: 0 },
    { probes: [true], text: "Connected", dot: "status-dot connected", sent: 0 },
    { probes: [true, false, true], text: "Connected", dot: "status-dot connected", sent: 0 },
    { probes: [true, false, false], text: "Disconnected", dot: "status-dot disconnected", sent: 1 },
    { probes: [true, false, false, true, false, false], text: "Disconnected", dot: "status-dot disconnected", sent: 2 },
  ];
  for (const c of cases) {
    const p = await openPage(env, {
      setup: (bridge, arg) => {
        const outcomes = arg.probes.slice();
        bridge.handlers.get_lcu_status = () => {
          const ok = outcomes.length > 1 ? outcomes.shift() : outcomes[0];
          if (!ok) throw "League client not found";
          return null;
        };
        bridge.handlers.get_current_summoner = () => ({ puuid: "p-1", game_name: "Ahri Main", tag_line: "EUW", summoner_level: 30 });
      },
      setupArg: c,
    });
    try {
      // The first two probes overlap (one at once, one after 200 ms): tick probe by probe.
      await p.tick(200 * (c.probes.length + 3));
      assert.equal(await p.text("#status-text"), c.text, JSON.stringify(c));
      assert.equal(await p.page.locator("#status-dot").getAttribute("class"), c.dot);
      const sent = (await p.calls("relay_send")).filter((x) => x.args.message.type === "account_disconnected");
      assert.equal(sent.length, c.sent, JSON.stringify(c));
      for (const s of sent) assert.deepEqual(s.args, { message: { type: "account_disconnected" } });
      const alive = await p.page.locator(".header-center .logo-o").evaluate((e) => e.classList.contains("alive"));
      assert.equal(alive, c.text === "Connected");
    } finally {
      await p.close();
    }
  }
});

test("losing the client forgets the account and hides the identity, phase and banner", async () => {
  const p = await openPage(env, {
    setup: client,
    setupArg: { phase: "ChampSelect", sub: "BAN_PICK", account: { puuid: "p-1", game_name: "Ahri Main", tag_line: "EUW" } },
  });
  try {
    await p.tick(1000);
    assert.equal(await p.shown("#riot-id"), true);
    assert.equal(await p.text("#riot-id-label"), "Ahri Main#EUW");
    assert.equal(await p.shown("#game-phase"), true);
    await p.handle("get_lcu_status", () => { throw "gone"; });
    await p.tick(1000);
    assert.equal(await p.state(() => linkedAccount), null);
    for (const [id, shown] of [["#riot-id", false], ["#game-phase", false], ["#champ-picked-banner", false],
      ["#connector-middle", true], ["#idle-hint", true]]) {
      assert.equal(await p.shown(id), shown, id);
    }
    await p.tick(5000);
    const sent = (await p.calls("relay_send")).filter((x) => x.args.message.type === "account_disconnected");
    assert.equal(sent.length, 1);
  } finally {
    await p.close();
  }
});

test("phase and sub-phase labels", async () => {
  const cases = [
    ["Lobby", undefined, "In Lobby"],
    ["Matchmaking", undefined, "In Queue"],
    ["ReadyCheck", undefined, "Match Found"],
    ["ChampSelect", "PLANNING", "Declaring intent"],
    ["ChampSelect", "BAN_PICK", "Bans & Picks"],
    ["ChampSelect", "FINALIZATION", "Locked in"],
    ["ChampSelect", "GAME_STARTING", "Champ Select"],
    ["ChampSelect", "", "Champ Select"],
    ["ChampSelect", undefined, "Champ Select"],
    ["GameStart", undefined, "Loading"],
    ["InProgress", undefined, "In Game"],
    ["WaitingForStats", undefined, "Post Game"],
    ["PreEndOfGame", undefined, "Post Game"],
    ["EndOfGame", undefined, "End of Game"],
    ["Reconnect", undefined, "Disconnected"],
    ["Rehearsal", undefined, "Rehearsal"],
    ["None", undefined, null],
    ["Unknown", undefined, null],
    ["lobby", undefined, null],
    ["TerminatedInError", undefined, null],
    ["", undefined, null],
  ];
  const p = await openPage(env, { setup: client, setupArg: { phase: "None" } });
  try {
    for (const [phase, sub, label] of cases) {
      await p.page.evaluate(([ph, s]) => { window.__phase = ph; window.__sub = s; }, [phase, sub]);
      await p.tick(400);
      const row = await p.page.locator("#game-phase").evaluate((e) => ({
        shown: e.style.display !== "none", phase: e.getAttribute("data-phase"),
        label: document.getElementById("phase-label").textContent,
      }));
      const where = `${phase}/${sub}`;
      if (label === null) {
        assert.deepEqual([row.shown, row.phase], [false, null], where);
        assert.equal(await p.shown("#champ-picked-banner"), false, where);
      } else {
        assert.deepEqual(row, { shown: true, phase, label }, where);
        // The idle hint is the banner's to decide after the phase row (banner tests cover it).
        assert.equal(await p.shown("#connector-middle"), true, where);
      }
      const expectedKey = phase === "None" || phase === "" ? "idle" : phase.toLowerCase();
      assert.equal(await p.state(() => currentGamePhase), expectedKey, where);
    }
    // A failed read hides the row and keeps the phase.
    await p.page.evaluate(() => { window.__phase = "Lobby"; });
    await p.tick(400);
    await p.handle("get_game_state", () => { throw "read failed"; });
    await p.tick(400);
    assert.equal(await p.shown("#game-phase"), false);
    assert.equal(await p.page.locator("#game-phase").getAttribute("data-phase"), null);
    assert.equal(await p.shown("#idle-hint"), true);
    assert.equal(await p.state(() => currentGamePhase), "lobby");
  } finally {
    await p.close();
  }
});

test("answers that change nothing write nothing to the status and phase rows", async () => {
  // Each case: the client's answers, then what the rows read while they repeat. A write of the same
  // text or attribute still costs a repaint, several times a second.
  const cases = [
    { phase: "Lobby", status: "Connected", label: "In Lobby" },
    { phase: "ChampSelect", sub: "BAN_PICK", status: "Connected", label: "Bans & Picks" },
    { phase: "None", status: "Connected", label: "" },
    { phase: "Lobby", down: true, status: "Disconnected", label: "" },
  ];
  for (const c of cases) {
    const p = await openPage(env, {
      setup: (bridge, arg) => {
        bridge.handlers.get_lcu_status = () => {
          if (arg.down) throw "League client not detected";
          return null;
        };
        bridge.handlers.get_game_state = () => arg.phase === "ChampSelect"
          ? { phase: "ChampSelect", champ_select_phase: arg.sub, data: { myTeam: [] } }
          : { phase: arg.phase, detail: null };
      },
      setupArg: c,
    });
    try {
      await p.tick(4000); // past the first heartbeat, which marks the relay down
      await p.page.evaluate(() => {
        window.__writes = [];
        const observer = new MutationObserver((records) => {
          for (const r of records) window.__writes.push((r.target.id || r.target.parentNode.id) + " " + r.type);
        });
        for (const id of ["status-dot", "status-text", "game-phase", "sync-indicator"]) {
          observer.observe(document.getElementById(id), { attributes: true, childList: true, characterData: true, subtree: true });
        }
      });
      await p.tick(4000);
      const rows = await p.page.evaluate(() => ({
        status: document.getElementById("status-text").textContent,
        label: document.getElementById("game-phase").style.display === "none" ? "" : document.getElementById("phase-label").textContent,
      }));
      assert.deepEqual(rows, { status: c.status, label: c.label }, JSON.stringify(c));
      assert.deepEqual(await p.state(() => window.__writes), [], JSON.stringify(c));
    } finally {
      await p.close();
    }
  }
});

const SURFACE_CALLS = ["window.unminimize", "window.show", "window.setFocus", "window.requestUserAttention"];

function surfaceCalls(calls) {
  return calls.filter((c) => SURFACE_CALLS.includes(c.name)).map((c) => c.name);
}

test("arriving in champion select or a game surfaces a covered window once", async () => {
  const cases = [
    { covers: true, steps: ["Lobby", "ChampSelect"], surfaces: 1 },
    { covers: "fail", steps: ["Lobby", "ChampSelect"], surfaces: 1 },
    { covers: false, steps: ["Lobby", "ChampSelect"], surfaces: 0 },
    { covers: true, steps: ["ChampSelect", "GameStart"], surfaces: 1 },
    { covers: true, steps: ["ChampSelect", "GameStart", "InProgress"], surfaces: 2 },
    { covers: true, steps: ["Lobby", "Matchmaking", "ReadyCheck"], surfaces: 0 },
  ];
  for (const c of cases) {
    const p = await openPage(env, { setup: client, setupArg: { phase: c.steps[0], sub: "BAN_PICK", covers: c.covers } });
    try {
      for (const phase of c.steps) {
        await p.page.evaluate((ph) => { window.__phase = ph; }, phase);
        await p.tick(3000); // many polls in each phase: surfacing on the transition only
      }
      const calls = surfaceCalls(await p.calls());
      assert.deepEqual(calls, Array(c.surfaces).fill(SURFACE_CALLS).flat(), JSON.stringify(c));
      const attention = (await p.calls("window.requestUserAttention")).map((x) => x.args);
      assert.ok(attention.every((a) => a === "critical"));
    } finally {
      await p.close();
    }
  }
});

test("surfacing runs every step even when the window calls fail", async () => {
  const p = await openPage(env, { setup: client, setupArg: { phase: "Lobby", covers: true } });
  try {
    await p.tick(1000);
    for (const n of ["unminimize", "show", "setFocus", "requestUserAttention"]) {
      await p.handle("window." + n, () => { throw "refused"; });
    }
    await p.page.evaluate(() => { window.__phase = "InProgress"; });
    await p.tick(1000);
    assert.deepEqual(surfaceCalls(await p.calls()), SURFACE_CALLS);
  } finally {
    await p.close();
  }
});

test("leaving the in-game phases arms the games sync", async () => {
  const cases = [
    [["InProgress", "WaitingForStats"], 0],
    [["InProgress", "PreEndOfGame"], 0],
    [["PreEndOfGame", "EndOfGame"], 1],
    [["GameStart", "None"], 1],
    [["InProgress", "Reconnect"], 1],
    [["Lobby", "ChampSelect"], 0],
    [["WaitingForStats", "Lobby"], 1],
  ];
  for (const [steps, armed] of cases) {
    const p = await openPage(env, { setup: client, setupArg: { phase: steps[0] } });
    try {
      await p.tick(1000);
      await p.page.evaluate(() => {
        window.__soon = 0;
        window.gamesSyncSoon = () => { window.__soon += 1; };
      });
      await p.page.evaluate((ph) => { window.__phase = ph; }, steps[1]);
      await p.tick(2000);
      assert.equal(await p.state(() => window.__soon), armed, steps.join(" -> "));
    } finally {
      await p.close();
    }
  }
});

test("Open with League brings a hidden or minimized window out when the client is first reached", async () => {
  const cases = [
    { stored: "1", visible: false, minimized: false, expect: "surface" },
    { stored: "1", visible: true, minimized: true, expect: "surface" },
    { stored: "1", visible: "fail", minimized: "fail", expect: "ifBuried" },
    { stored: "1", visible: true, minimized: false, expect: "ifBuried" },
    { stored: "0", visible: false, minimized: false, expect: "nothing" },
    { stored: undefined, visible: false, minimized: false, expect: "nothing" },
  ];
  for (const c of cases) {
    const store = c.stored === undefined ? {} : { zobrin_connector_open_with_league: c.stored };
    const p = await openPage(env, {
      store,
      setup: (bridge, arg) => {
        bridge.handlers.get_lcu_status = () => null;
        bridge.handlers.league_covers_us = () => false;
        bridge.handlers["window.isVisible"] = () => { if (arg.visible === "fail") throw "x"; return arg.visible; };
        bridge.handlers["window.isMinimized"] = () => { if (arg.minimized === "fail") throw "x"; return arg.minimized; };
      },
      setupArg: c,
    });
    try {
      await p.tick(5000);
      const surfaced = surfaceCalls(await p.calls());
      const asked = await p.count("league_covers_us");
      const expected = { surface: [SURFACE_CALLS, 0], ifBuried: [[], 1], nothing: [[], 0] }[c.expect];
      assert.deepEqual([surfaced, asked], expected, JSON.stringify(c));
      assert.equal(await p.count("window.isVisible"), c.expect === "nothing" ? 0 : 1);
    } finally {
      await p.close();
    }
  }
});

test("Ctrl+Shift+B shows the client benchmark; a failure shows nothing", async () => {
  const p = await openPage(env);
  try {
    await p.handle("bench_lcu", () => ({ avg_ms: 4.2, min_ms: 1.5, max_ms: 9.8, process_memory_mb: 41 }));
    const dialogs = [];
    p.page.on("dialog", (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    await p.page.keyboard.press("Control+Shift+B");
    await p.tick(10);
    await p.page.keyboard.press("Control+B");
    await p.tick(10);
    await p.handle("bench_lcu", () => { throw "no client"; });
    await p.page.keyboard.press("Control+Shift+B");
    await p.tick(10);
    assert.equal(await p.count("bench_lcu"), 2);
    assert.deepEqual(dialogs, ["LCU Benchmark\n\nAvg: 4.2ms\nMin: 1.5ms | Max: 9.8ms\nRAM: 41MB"]);
  } finally {
    await p.close();
  }
});

test("the polling timers start once and the start time is the clock's", async () => {
  const p = await openPage(env);
  try {
    const [first] = await p.calls("get_lcu_status");
    assert.equal(first.time, START_TIME);
  } finally {
    await p.close();
  }
});
