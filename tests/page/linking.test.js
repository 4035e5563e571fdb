// Account detection, linking, the heartbeat, the relay indicator and the sync label.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage, START_TIME } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACCOUNT = { puuid: "puuid-ahri", game_name: "Ahri Main", tag_line: "EUW", summoner_level: 231 };

// A reachable client in window.__phase, with window.__account as its signed-in account.
function client(bridge, arg) {
  window.__phase = arg.phase || "Lobby";
  window.__account = arg.account === undefined ? null : arg.account;
  window.__relayUp = arg.relayUp === undefined ? true : arg.relayUp;
  window.__lastError = arg.lastError === undefined ? null : arg.lastError;
  bridge.handlers.get_lcu_status = () => null;
  bridge.handlers.get_game_state = () => ({ phase: window.__phase, champ_select_phase: "BAN_PICK", detail: null });
  bridge.handlers.get_current_summoner = () => {
    if (window.__account === "fail") throw "no summoner";
    return window.__account;
  };
  bridge.handlers.relay_status = () => {
    if (window.__relayUp === "fail") throw "no relay";
    return window.__relayUp;
  };
  bridge.handlers.relay_last_error = () => {
    if (window.__lastError === "fail") throw "x";
    return window.__lastError;
  };
}

test("the client's account is asked at most once per 3 s while none is known", async () => {
  for (const account of ["fail", null, { puuid: "p", game_name: "", tag_line: "EUW" }, { puuid: "p", tag_line: "EUW" }]) {
    const p = await openPage(env, { setup: client, setupArg: { phase: "ChampSelect", account } });
    try {
      await p.tick(10000);
      const times = (await p.calls("get_current_summoner")).map((c) => c.time - START_TIME);
      assert.deepEqual(times, [0, 3000, 6000, 9000], JSON.stringify(account));
      assert.equal(await p.count("link_account"), 0);
      assert.equal(await p.state(() => linkedAccount), null);
      assert.equal(await p.shown("#riot-id"), false);
    } finally {
      await p.close();
    }
  }
});

test("a found account is shown, linked with the page's state, announced, and the games looked at 30 s later", async () => {
  const cases = [
    { account: ACCOUNT, level: 231 },
    { account: { puuid: "p2", game_name: "Zed", tag_line: "KR1" }, level: 0 },
    { account: { puuid: "p3", game_name: "Zed", tag_line: "KR1", summoner_level: 0 }, level: 0 },
  ];
  for (const c of cases) {
    const p = await openPage(env, {
      store: { zobrin_connector_require_code: "false" },
      setup: client, setupArg: { phase: "ChampSelect", account: null },
    });
    try {
      await p.page.evaluate((account) => {
        window.__soon = [];
        const real = window.gamesSyncSoon;
        window.gamesSyncSoon = () => { window.__soon.push(Date.now()); real(); };
        window.__account = account;
      }, c.account);
      await p.tick(3000); // the next detection, in champion select
      assert.equal(await p.text("#riot-id-label"), c.account.game_name + "#" + c.account.tag_line);
      assert.equal(await p.shown("#riot-id"), true);
      const [link] = await p.calls("link_account");
      // Signed out, the code is required whatever the store says.
      assert.deepEqual(link.args, {
        puuid: c.account.puuid, gameName: c.account.game_name, tagLine: c.account.tag_line,
        summonerLevel: c.level, gamePhase: "champselect", requiresCode: true,
      });
      const announced = (await p.calls("relay_send")).filter((x) => x.args.message.type === "account_linked");
      assert.deepEqual(announced.map((x) => x.args.message), [{
        type: "account_linked",
        data: { puuid: c.account.puuid, game_name: c.account.game_name, tag_line: c.account.tag_line, summoner_level: c.level },
      }]);
      assert.deepEqual(await p.state(() => window.__soon), [START_TIME + 3000]);
      // Found: no more asking.
      await p.tick(9000);
      assert.equal(await p.count("get_current_summoner"), 2);
    } finally {
      await p.close();
    }
  }
});

test("the heartbeat links every 3 s with the current phase, and watches the relay", async () => {
  const p = await openPage(env, { setup: client, setupArg: { phase: "ChampSelect", account: ACCOUNT } });
  try {
    await p.tick(100);
    await p.clearCalls();
    await p.tick(5900); // heartbeats at 3000 and 6000
    await p.page.evaluate(() => { window.__phase = "None"; });
    await p.tick(6000); // 9000, 12000
    const links = await p.calls("link_account");
    assert.deepEqual(links.map((c) => [c.time - START_TIME, c.args.gamePhase]),
      [[3000, "champselect"], [6000, "champselect"], [9000, "idle"], [12000, "idle"]]);
    const status = (await p.calls("relay_status")).map((c) => c.time - START_TIME);
    assert.deepEqual(status, [3000, 6000, 9000, 12000]);
  } finally {
    await p.close();
  }
});

test("the heartbeat links nothing while no account is known, and still asks the relay", async () => {
  const p = await openPage(env, { setup: client, setupArg: { account: "fail" } });
  try {
    await p.tick(12000);
    assert.equal(await p.count("link_account"), 0);
    assert.equal(await p.count("relay_status"), 4);
  } finally {
    await p.close();
  }
});

test("a slow service lets heartbeat links overlap; each success moves the sync time to its arrival", async () => {
  const p = await openPage(env, {
    setup: [client, (bridge) => {
      bridge.handlers.link_account = () => new Promise((r) => setTimeout(() => r(null), 7000));
    }],
    setupArg: { account: ACCOUNT },
  });
  try {
    await p.tick(12000);
    const times = (await p.calls("link_account")).map((c) => c.time - START_TIME);
    assert.deepEqual(times, [0, 3000, 6000, 9000, 12000]);
    assert.equal(await p.state(() => lastSyncTime), START_TIME + 10000);
  } finally {
    await p.close();
  }
});

test("the relay indicator follows relay_status with the last error as its reason", async () => {
  const p = await openPage(env, { setup: client, setupArg: { account: ACCOUNT, relayUp: false, lastError: "Connection refused" } });
  const indicator = () => p.page.locator("#sync-indicator").evaluate((e) => ({
    down: e.classList.contains("relay-down"), title: e.getAttribute("title"),
  }));
  const announced = async () => (await p.calls("relay_send")).filter((c) => c.args.message.type === "account_linked").length;
  try {
    await p.tick(3000);
    assert.deepEqual(await indicator(), { down: true, title: "Relay disconnected: Connection refused" });
    // The detection's announcement went out before the relay was up; the heartbeat tells the new
    // connection once.
    const before = await announced();
    await p.page.evaluate(() => { window.__relayUp = true; });
    await p.tick(3000);
    assert.deepEqual(await indicator(), { down: false, title: null });
    await p.tick(9000);
    assert.equal(await announced(), before + 1);
    // Down without a reason: a fresh tooltip...
    await p.page.evaluate(() => { window.__relayUp = false; window.__lastError = null; });
    await p.tick(3000);
    assert.deepEqual(await indicator(), { down: true, title: "Relay disconnected" });
    // ...and an earlier reason stays when the next ones have none.
    await p.page.evaluate(() => { window.__lastError = "TLS handshake failed"; });
    await p.tick(3000);
    await p.page.evaluate(() => { window.__lastError = "fail"; });
    await p.tick(3000);
    await p.page.evaluate(() => { window.__relayUp = "fail"; });
    await p.tick(3000);
    assert.deepEqual(await indicator(), { down: true, title: "Relay disconnected: TLS handshake failed" });
    // Back up after the drop: announced once more on the new connection.
    const beforeSecond = await announced();
    await p.page.evaluate(() => { window.__relayUp = true; });
    await p.tick(9000);
    assert.equal(await announced(), beforeSecond + 1);
  } finally {
    await p.close();
  }
});

test("a failed announcement is tried again by the next heartbeat that finds the relay up", async () => {
  const p = await openPage(env, {
    setup: [client, (bridge) => {
      bridge.handlers.relay_send = (args) => {
        if (args.message.type === "account_linked" && !window.__sentOnce) { window.__sentOnce = true; throw "Not connected ()"; }
        return null;
      };
    }],
    setupArg: { account: ACCOUNT, relayUp: true },
  });
  try {
    await p.tick(7000);
    const linked = (await p.calls("relay_send")).filter((c) => c.args.message.type === "account_linked");
    assert.deepEqual(linked.map((c) => c.time - START_TIME), [0, 3000]);
    assert.equal(await p.state(() => relayAnnounced), true);
  } finally {
    await p.close();
  }
});

test("the sync label", async () => {
  const p = await openPage(env, {
    setup: [client, (bridge) => {
      // Only the detection's link succeeds, half a second after it was asked.
      bridge.handlers.link_account = () => {
        if (window.__linked) throw "service down";
        window.__linked = true;
        return new Promise((r) => setTimeout(() => r(null), 500));
      };
    }],
    setupArg: { account: null, relayUp: true },
  });
  const label = () => p.text("#sync-indicator");
  try {
    await p.tick(1000);
    assert.equal(await label(), "relay disconnected"); // no relay answer yet
    await p.page.evaluate((a) => { window.__account = a; }, ACCOUNT);
    await p.tick(2500); // detection at 3000, linked at 3500; the relay up at 3000
    assert.equal(await p.state(() => lastSyncTime), START_TIME + 3500);
    const expectations = [
      [4000, "synced 0s ago"], [5000, "synced 1s ago"], [63000, "synced 59s ago"],
      [64000, "synced 1m ago"], [123000, "synced 1m ago"], [124000, "synced 2m ago"],
    ];
    for (const [at, text] of expectations) {
      await p.tick(at - (await p.state(() => Date.now())) + START_TIME);
      assert.equal(await label(), text, "at " + at);
    }
    await p.page.evaluate(() => { window.__relayUp = false; });
    await p.tick(4000);
    assert.equal(await label(), "relay disconnected");
    await p.handle("get_lcu_status", () => { throw "gone"; });
    await p.tick(2000);
    assert.equal(await label(), "");
  } finally {
    await p.close();
  }
});

test("syncing... before the first successful link", async () => {
  const p = await openPage(env, {
    setup: [client, (bridge) => { bridge.handlers.link_account = () => { throw "service down"; }; }],
    setupArg: { account: ACCOUNT, relayUp: true },
  });
  try {
    await p.tick(7000);
    assert.equal(await p.text("#sync-indicator"), "syncing...");
    assert.equal(await p.state(() => lastSyncTime), null);
  } finally {
    await p.close();
  }
});
