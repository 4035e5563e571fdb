// Answers that arrive late or out of order, as a real League client gives them: a game-state, account or
// probe answer that a newer one of its kind, or the loss of the client, has overtaken changes nothing.
// The relay messages, surfacing, the games-sync trigger and the labels come out as if every answer had
// arrived in the order it was asked.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACKED = { zobrin_connector_ack: "2026-11-replays" };
const AHRI = { puuid: "puuid-ahri", game_name: "Ahri Main", tag_line: "EUW", summoner_level: 231 };
const ZED = { puuid: "puuid-zed", game_name: "Zed", tag_line: "KR1", summoner_level: 40 };

// A client in window.__phase, reachable while window.__up, signed in to window.__account; its window
// covers ours, so that every surfacing shows; the relay is up.
function client(bridge, arg) {
  window.__phase = arg.phase || "Lobby";
  window.__up = true;
  window.__account = arg.account === undefined ? null : arg.account;
  bridge.handlers.get_lcu_status = () => {
    if (!window.__up) throw "League client not found";
    return null;
  };
  bridge.handlers.get_game_state = () => {
    if (window.__phase === "ChampSelect") return { phase: "ChampSelect", champ_select_phase: "BAN_PICK", data: { myTeam: [] } };
    if (window.__phase === "InProgress") return { phase: "InProgress", data: { allPlayers: [] } };
    return { phase: window.__phase, detail: null };
  };
  bridge.handlers.get_current_summoner = () => window.__account;
  bridge.handlers.league_covers_us = () => true;
  bridge.handlers.relay_status = () => true;
  for (const [name, count] of arg.holdAtLoad || []) bridge.hold(name, count);
}

// Counts the games-sync triggers from here on.
async function countSyncTriggers(p) {
  await p.page.evaluate(() => {
    window.__soon = 0;
    const real = window.gamesSyncSoon;
    window.gamesSyncSoon = () => { window.__soon += 1; real(); };
  });
}

// Runs one step of a case. Steps: ["phase", P], ["tick", ms], ["hold", name, count] (count omitted: all
// until ["unhold", name]), ["release", order] with order "all" (oldest first) or "newest" (newest
// first), ["lose"], ["return"], ["account", A].
async function run(p, step) {
  const [what, a, b] = step;
  if (what === "phase") await p.page.evaluate((ph) => { window.__phase = ph; }, a);
  else if (what === "tick") await p.tick(a);
  else if (what === "hold") await p.hold(a, b);
  else if (what === "unhold") await p.unhold(a);
  else if (what === "release") {
    const ids = (await p.held()).map((h) => h.id);
    assert.ok(ids.length > 0, "something is held");
    await p.release(...(a === "newest" ? ids.reverse() : ids));
  } else if (what === "lose") await p.page.evaluate(() => { window.__up = false; });
  else if (what === "return") await p.page.evaluate(() => { window.__up = true; });
  else if (what === "account") await p.page.evaluate((acc) => { window.__account = acc; }, a);
  else throw new Error("unknown step " + what);
}

// The relay messages in short ("update ChampSelect", "session_end", ...), repeats in a row as one: how
// many updates a phase gives depends on the poll rate, not on the order of the answers.
async function messages(p) {
  const short = (await p.calls("relay_send")).map((c) => c.args.message)
    .map((m) => (m.type === "session_update" ? "update " + m.data.phase : m.type));
  return short.filter((m, i) => i === 0 || m !== short[i - 1]);
}

async function observe(p) {
  const seen = await p.state(() => ({
    row: document.getElementById("game-phase").style.display !== "none"
      ? document.getElementById("phase-label").textContent : null,
    riotId: document.getElementById("riot-id").style.display !== "none"
      ? document.getElementById("riot-id-label").textContent : null,
    status: document.getElementById("status-text").textContent,
    soon: window.__soon,
  }));
  return { ...seen, messages: await messages(p), surfaces: await p.count("window.requestUserAttention") };
}

test("a late game-state answer around each phase change changes nothing", async () => {
  // Each case starts in the lobby with the account known and its first answers handled.
  const cases = [
    {
      name: "a lobby answer lands in champion select",
      steps: [["hold", "get_game_state", 1], ["tick", 200], ["phase", "ChampSelect"], ["tick", 1000], ["release", "all"], ["tick", 1000]],
      expect: { row: "Bans & Picks", messages: ["account_linked", "update ChampSelect"], surfaces: 1, soon: 0 },
    },
    {
      name: "a champion-select answer lands in the game",
      steps: [["phase", "ChampSelect"], ["tick", 1000], ["hold", "get_game_state", 1], ["tick", 100], ["phase", "InProgress"],
        ["tick", 1000], ["release", "all"], ["tick", 1000]],
      expect: { row: "In Game", messages: ["account_linked", "update ChampSelect", "update InProgress"], surfaces: 2, soon: 0 },
    },
    {
      name: "a game answer lands after the game",
      steps: [["phase", "InProgress"], ["tick", 1000], ["hold", "get_game_state", 1], ["tick", 200], ["phase", "EndOfGame"],
        ["tick", 1000], ["release", "all"], ["tick", 1000]],
      expect: { row: "End of Game", messages: ["account_linked", "update InProgress", "session_end"], surfaces: 1, soon: 1 },
    },
    {
      name: "a draft answer lands back in the lobby after a dodge",
      steps: [["phase", "ChampSelect"], ["tick", 1000], ["hold", "get_game_state", 1], ["tick", 100], ["phase", "Lobby"],
        ["tick", 1000], ["release", "all"], ["tick", 1000]],
      expect: { row: "In Lobby", messages: ["account_linked", "update ChampSelect", "session_end"], surfaces: 1, soon: 0 },
    },
    {
      name: "two held answers across a phase change, the newer released first",
      steps: [["hold", "get_game_state"], ["tick", 200], ["phase", "ChampSelect"], ["tick", 200], ["unhold", "get_game_state"],
        ["release", "newest"], ["tick", 1000]],
      expect: { row: "Bans & Picks", messages: ["account_linked", "update ChampSelect"], surfaces: 1, soon: 0 },
    },
    {
      name: "two held answers across a phase change, released in order",
      steps: [["hold", "get_game_state"], ["tick", 200], ["phase", "ChampSelect"], ["tick", 200], ["unhold", "get_game_state"],
        ["release", "all"], ["tick", 1000]],
      expect: { row: "Bans & Picks", messages: ["account_linked", "update ChampSelect"], surfaces: 1, soon: 0 },
    },
    {
      name: "every answer of a whole draft held and released newest first",
      steps: [["phase", "ChampSelect"], ["tick", 1000], ["hold", "get_game_state"], ["tick", 300], ["phase", "InProgress"],
        ["tick", 300], ["phase", "EndOfGame"], ["tick", 300], ["unhold", "get_game_state"], ["release", "newest"], ["tick", 1000]],
      expect: { row: "End of Game", messages: ["account_linked", "update ChampSelect", "session_end"], surfaces: 1, soon: 0 },
    },
  ];
  for (const c of cases) {
    const p = await openPage(env, { store: ACKED, setup: client, setupArg: { phase: "Lobby", account: AHRI } });
    try {
      await p.tick(1000);
      await countSyncTriggers(p);
      for (const step of c.steps) await run(p, step);
      const seen = await observe(p);
      assert.deepEqual(seen, { ...c.expect, riotId: "Ahri Main#EUW", status: "Connected" }, c.name);
      assert.deepEqual(await p.held(), [], c.name);
    } finally {
      await p.close();
    }
  }
});

test("a game-state answer that lands after the client was lost changes nothing", async () => {
  const lost = { row: null, riotId: null, status: "Disconnected", soon: 0 };
  const cases = [
    {
      name: "a draft answer after the loss",
      steps: [["phase", "ChampSelect"], ["tick", 1000], ["hold", "get_game_state", 1], ["tick", 100], ["lose"], ["tick", 1000],
        ["release", "all"], ["tick", 1000]],
      expect: { ...lost, messages: ["account_linked", "update ChampSelect", "account_disconnected"], surfaces: 1, phase: "idle" },
    },
    {
      name: "a game answer after the loss",
      steps: [["phase", "InProgress"], ["tick", 1000], ["hold", "get_game_state", 1], ["tick", 200], ["lose"], ["tick", 1000],
        ["release", "all"], ["tick", 1000]],
      expect: { ...lost, messages: ["account_linked", "update InProgress", "account_disconnected"], surfaces: 1, phase: "idle" },
    },
    {
      name: "a draft answer after the loss, the client back in the lobby",
      steps: [["phase", "ChampSelect"], ["tick", 1000], ["hold", "get_game_state", 1], ["tick", 100], ["lose"], ["tick", 1000],
        ["phase", "Lobby"], ["return"], ["tick", 1000], ["release", "all"], ["tick", 1000]],
      // On its return the account read and the game-state read run side by side: either message may go first.
      expect: { row: "In Lobby", riotId: "Ahri Main#EUW", status: "Connected", soon: 1, surfaces: 1, phase: "lobby",
        messages: ["account_linked", "update ChampSelect", "account_disconnected", "account_linked", "session_end"] },
    },
  ];
  for (const c of cases) {
    const p = await openPage(env, { store: ACKED, setup: client, setupArg: { phase: "Lobby", account: AHRI } });
    try {
      await p.tick(1000);
      await countSyncTriggers(p);
      for (const step of c.steps) await run(p, step);
      const seen = await observe(p);
      const lostAt = seen.messages.indexOf("account_disconnected") + 1;
      seen.messages = [...seen.messages.slice(0, lostAt), ...seen.messages.slice(lostAt).sort()];
      assert.deepEqual({ ...seen, phase: await p.state(() => currentGamePhase) }, c.expect, c.name);
    } finally {
      await p.close();
    }
  }
});

test("after a late draft answer lands on a lost client, an update found later shows", async () => {
  const p = await openPage(env, {
    store: ACKED, setup: client, setupArg: { phase: "ChampSelect", account: AHRI },
  });
  try {
    await p.tick(1000);
    await p.hold("get_game_state", 1);
    await p.tick(100);
    // The draft is left (the lobby is the client's last word), then the client is lost, and the
    // answer asked during the draft lands only now.
    await p.page.evaluate(() => { window.__phase = "Lobby"; });
    await p.tick(500);
    await p.page.evaluate(() => { window.__up = false; });
    await p.tick(1000);
    await p.release(...(await p.held()).map((h) => h.id));
    // The 60 s timer finds an update: no client, its last word the lobby, no game window, so it shows.
    await p.handle("updater.check", () => ({ version: "0.3.0", currentVersion: "0.2.53", date: null, body: "",
      downloadAndInstall: () => new Promise(() => {}) }));
    await p.tick(60000);
    assert.equal(await p.state(() => document.getElementById("update-overlay").style.display), "flex");
    assert.equal(await p.text("#update-detail"), "v0.3.0 available");
  } finally {
    await p.close();
  }
});

test("an account answer that lands after the client was lost is not taken; the account on its return is", async () => {
  const p = await openPage(env, { store: ACKED, setup: client, setupArg: { phase: "Lobby", account: null } });
  try {
    await p.tick(1000);
    // The client names Ahri, slowly; it is lost before the answer arrives.
    await run(p, ["account", AHRI]);
    await p.hold("get_current_summoner", 1);
    await p.tick(2500); // the next detection, at 3 s
    assert.equal((await p.held("get_current_summoner")).length, 1);
    await run(p, ["lose"]);
    await p.tick(1000);
    await p.release(...(await p.held()).map((h) => h.id));
    await p.tick(100);
    assert.equal(await p.state(() => linkedAccount), null);
    assert.deepEqual(await observe(p).then((o) => [o.riotId, o.status]), [null, "Disconnected"]);
    // No heartbeat links the lost account.
    await p.clearCalls();
    await p.tick(9000);
    assert.deepEqual((await p.calls("link_account")).map((c) => c.args.puuid), []);
    // The client comes back with Zed signed in: he is found, shown and linked.
    await run(p, ["account", ZED]);
    await run(p, ["return"]);
    await p.tick(3500);
    assert.equal(await p.text("#riot-id-label"), "Zed#KR1");
    assert.equal(await p.shown("#riot-id"), true);
    const linked = [...new Set((await p.calls("link_account")).map((c) => c.args.puuid))];
    assert.deepEqual(linked, [ZED.puuid]);
    const announced = (await p.calls("relay_send")).map((c) => c.args.message).filter((m) => m.type === "account_linked");
    assert.deepEqual(announced.map((m) => m.data.puuid), [ZED.puuid]);
  } finally {
    await p.close();
  }
});

test("a slow first probe that succeeds after newer ones failed leaves the client lost", async () => {
  const p = await openPage(env, {
    store: ACKED, setup: client, setupArg: { phase: "ChampSelect", account: AHRI, holdAtLoad: [["get_lcu_status", 1]] },
  });
  try {
    // The first probe found the client, but its answer waits; the client is gone at once after it.
    await run(p, ["lose"]);
    await p.tick(1000);
    assert.equal(await p.text("#status-text"), "Disconnected");
    await p.release(...(await p.held()).map((h) => h.id));
    await p.tick(100);
    const seen = await observe(p);
    assert.deepEqual([seen.status, seen.row, seen.riotId], ["Disconnected", null, null]);
    assert.equal(await p.count("get_game_state"), 0);
    assert.equal(await p.count("get_current_summoner"), 0);
    assert.equal(await p.count("window.requestUserAttention"), 0);
  } finally {
    await p.close();
  }
});
