// Sync timers: games passes, replays passes, past ranks, and the acknowledgement.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage, START_TIME } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACK = { zobrin_connector_ack: "2026-11-replays" };

function client(bridge, arg) {
  window.__account = arg.account === undefined ? null : arg.account;
  bridge.handlers.get_lcu_status = () => null;
  bridge.handlers.get_current_summoner = () => window.__account;
  bridge.handlers.get_session = () => (arg.signedIn ? { display_name: "Ahri" } : null);
  if (arg.slowReplays) bridge.handlers.replays_sync = () => new Promise((r) => setTimeout(() => r(null), 100000));
  if (arg.ranksFail) bridge.handlers.rank_past_sync = () => { if (window.__ranksFail) throw "x"; return null; };
  window.__ranksFail = arg.ranksFail;
}

const at = async (p, name) => (await p.calls(name)).map((c) => c.time - START_TIME);

test("no account: no games or replays pass however often the timers fire", async () => {
  const p = await openPage(env, { store: { ...ACK, zobrin_connector_replays: "1" }, setup: client, setupArg: {} });
  try {
    await p.tick(200000);
    assert.deepEqual([await p.count("games_sync"), await p.count("replays_sync")], [0, 0]);
  } finally {
    await p.close();
  }
});

test("games passes at 8 s, 30 s after the account is found, then every 60 s; replays after each", async () => {
  const p = await openPage(env, { store: { ...ACK, zobrin_connector_replays: "1" }, setup: client, setupArg: {} });
  try {
    await p.tick(2000);
    await p.page.evaluate(() => { window.__account = { puuid: "p1", game_name: "Ahri", tag_line: "EUW" }; });
    await p.tick(121000);
    assert.deepEqual(await at(p, "games_sync"), [8000, 33000, 60000, 120000]);
    assert.deepEqual(await at(p, "replays_sync"), [8000, 33000, 60000, 120000]);
    assert.deepEqual((await p.calls("replays_sync"))[0].args, { puuid: "p1", enabled: true });
    assert.deepEqual((await p.calls("games_sync"))[0].args, { puuid: "p1" });
  } finally {
    await p.close();
  }
});

test("a replays pass still running: the next games pass runs, replays does not", async () => {
  const p = await openPage(env, {
    store: { ...ACK, zobrin_connector_replays: "1" }, setup: client,
    setupArg: { account: { puuid: "p1", game_name: "Ahri", tag_line: "EUW" }, slowReplays: true },
  });
  try {
    await p.tick(125000);
    assert.deepEqual(await at(p, "games_sync"), [8000, 30000, 60000, 120000]);
    assert.equal((await at(p, "replays_sync"))[0], 8000);
    assert.ok((await at(p, "replays_sync")).every((t, i, all) => i === 0 || t - all[i - 1] >= 100000));
  } finally {
    await p.close();
  }
});

test("first run: the acknowledgement, replays off until Got it", async () => {
  for (const ticked of [true, false]) {
    const p = await openPage(env, {
      store: { zobrin_connector_replays: "1" }, setup: client,
      setupArg: { account: { puuid: "p1", game_name: "Ahri", tag_line: "EUW" } },
    });
    try {
      assert.equal(await p.page.locator("#ack-overlay").evaluate((e) => e.style.display), "flex");
      assert.equal(await p.page.isChecked("#ack-replays"), true);
      assert.equal(await p.page.getAttribute("#replays-toggle", "aria-checked"), "false");
      await p.tick(100000);
      assert.equal(await p.count("replays_sync"), 0);
      if (!ticked) await p.page.uncheck("#ack-replays");
      await p.page.click("#ack-ok");
      const clickedAt = await p.state(() => Date.now()) - START_TIME;
      assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_ack")), "2026-11-replays");
      assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_replays")), ticked ? "1" : "0");
      assert.equal(await p.page.getAttribute("#replays-toggle", "aria-checked"), ticked ? "true" : "false");
      assert.equal(await p.page.locator("#ack-overlay").evaluate((e) => e.style.display), "none");
      await p.tick(30000);
      const replays = await at(p, "replays_sync");
      assert.equal(replays.includes(clickedAt + 30000), ticked);
      if (!ticked) assert.deepEqual(replays, []);
    } finally {
      await p.close();
    }
  }
});

test("past ranks only while signed in; the own puuid until one call with it succeeds", async () => {
  const account = { puuid: "p1", game_name: "Ahri", tag_line: "EUW" };
  let p = await openPage(env, { store: ACK, setup: client, setupArg: { account } });
  try {
    await p.tick(100000);
    assert.equal(await p.count("rank_past_sync"), 0);
  } finally {
    await p.close();
  }
  p = await openPage(env, { store: ACK, setup: client, setupArg: { account, signedIn: true, ranksFail: true } });
  try {
    await p.tick(5000);
    await p.tick(20000);
    await p.page.evaluate(() => { window.__ranksFail = false; });
    await p.tick(40000);
    const calls = await p.calls("rank_past_sync");
    assert.deepEqual(calls.map((c) => [c.time - START_TIME, c.args.extra]),
      [[5000, ["p1"]], [20000, ["p1"]], [40000, ["p1"]], [60000, []]]);
  } finally {
    await p.close();
  }
});

test("the privacy button opens the privacy page", async () => {
  const p = await openPage(env);
  try {
    await p.page.click("#ack-privacy");
    await p.tick(10);
    assert.deepEqual((await p.calls("open_browser")).map((c) => c.args), [{ url: "https://127.0.0.1/privacy#connector" }]);
  } finally {
    await p.close();
  }
});
