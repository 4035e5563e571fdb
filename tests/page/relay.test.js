// The relay messages: what each game-state answer sends, the real captures end to end, and the
// relay connection's code.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");
const { champSelectAnswers, liveGameAnswers } = require("./support/captures.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACCOUNT = { puuid: "puuid-ahri", game_name: "Ahri Main", tag_line: "EUW", summoner_level: 231 };

// A reachable client answering window.__answer; the account is known when arg.account is given.
function client(bridge, arg) {
  window.__answer = arg.answer || { phase: "Lobby", detail: null };
  bridge.handlers.get_lcu_status = () => null;
  bridge.handlers.get_game_state = () => window.__answer;
  bridge.handlers.get_current_summoner = () => arg.account || null;
  bridge.handlers.relay_status = () => true;
}

async function sessionMessages(p) {
  return (await p.calls("relay_send")).map((c) => c.args.message)
    .filter((m) => m.type === "session_update" || m.type === "session_end");
}

async function answerWith(p, answer, ms = 1000) {
  await p.page.evaluate((a) => { window.__answer = a; }, answer);
  await p.tick(ms);
}

test("which answers are pushed, and when the one session_end goes out", async () => {
  const cs = { phase: "ChampSelect", champ_select_phase: "BAN_PICK", data: { myTeam: [] } };
  const csNoData = { phase: "ChampSelect", detail: null };
  const game = { phase: "InProgress", data: { activePlayer: {} } };
  const gameNoData = { phase: "InProgress", detail: null };
  const lobby = { phase: "Lobby", detail: null };
  const none = { phase: "None", detail: null };
  const unknown = { phase: "Unknown", detail: null };
  const end = { phase: "EndOfGame", detail: null };
  // Each case: the answers in order, and the kinds of message they give in order ("u" update, "e" end).
  const cases = [
    { name: "champ select then lobby", steps: [cs, lobby], sent: ["u", "e"] },
    { name: "champ select without data is pushed", steps: [csNoData, lobby], sent: ["u", "e"] },
    // A game without data is not pushed, but it is the last push decision: the lobby after it ends it.
    { name: "a game without data is not pushed", steps: [gameNoData, lobby], sent: ["e"] },
    { name: "a game without data after the lobby", steps: [lobby, gameNoData, gameNoData], sent: [] },
    { name: "champ select, game, end of game", steps: [cs, game, end], sent: ["u", "u", "e"] },
    { name: "a game losing its data does not end the session", steps: [cs, gameNoData, lobby], sent: ["u", "e"] },
    { name: "phases without a label wait for the next labelled one", steps: [cs, none, unknown, lobby], sent: ["u", "e"] },
    { name: "lobby only", steps: [lobby, none, lobby], sent: [] },
    // The loading screen is not a pushed phase: it ends the draft's session, and the game starts a new one.
    { name: "champ select, loading, game", steps: [cs, { phase: "GameStart", detail: null }, game, lobby], sent: ["u", "e", "u", "e"] },
  ];
  for (const c of cases) {
    const p = await openPage(env, { setup: client, setupArg: { account: ACCOUNT, answer: lobby } });
    try {
      await p.tick(1000);
      for (const answer of c.steps) await answerWith(p, answer);
      const messages = await sessionMessages(p);
      // Collapse repeats: each poll of a pushed phase sends an update.
      const kinds = messages.map((m) => (m.type === "session_update" ? "u" : "e"))
        .filter((k, i, all) => k === "e" || all[i - 1] !== "u" || messages[i - 1].data.phase !== messages[i].data.phase);
      assert.deepEqual(kinds, c.sent, c.name);
      assert.equal(messages.filter((m) => m.type === "session_end").length, c.sent.filter((k) => k === "e").length);
      for (const m of messages) assert.equal(m.sessionId, ACCOUNT.puuid);
    } finally {
      await p.close();
    }
  }
});

test("nothing but account_disconnected goes out while no account is known", async () => {
  const p = await openPage(env, {
    setup: client,
    setupArg: { account: null, answer: { phase: "ChampSelect", champ_select_phase: "BAN_PICK", data: {} } },
  });
  try {
    await p.tick(3000);
    await answerWith(p, { phase: "Lobby", detail: null }, 3000);
    assert.deepEqual(await p.calls("relay_send"), []);
    assert.equal(await p.state(() => lastPushedPhase), null);
  } finally {
    await p.close();
  }
});

test("a failed session message shows the relay as down with its reason; the next answer is pushed", async () => {
  const p = await openPage(env, {
    setup: [client, (bridge) => {
      bridge.handlers.relay_status = () => false;
      bridge.handlers.relay_send = (args) => {
        if (args.message.type === "session_update") throw "Not connected (Connection refused)";
        return null;
      };
    }],
    setupArg: { account: ACCOUNT, answer: { phase: "ChampSelect", champ_select_phase: "BAN_PICK", data: {} } },
  });
  try {
    await p.tick(1000);
    const title = await p.page.locator("#sync-indicator").getAttribute("title");
    assert.equal(title, "Relay disconnected: Not connected (Connection refused)");
    assert.ok((await p.count("relay_send")) >= 10);
  } finally {
    await p.close();
  }
});

test("the real captures: a whole champion select, a live game, then its end", async () => {
  const cs = champSelectAnswers();
  const games = liveGameAnswers();
  const steps = [{ phase: "Lobby", detail: null }, ...cs, ...games,
    { phase: "WaitingForStats", detail: null }, { phase: "EndOfGame", detail: null }, { phase: "Lobby", detail: null }];
  const p = await openPage(env, { setup: client, setupArg: { account: ACCOUNT, answer: steps[0] } });
  try {
    await p.tick(1000);
    await p.clearCalls();
    for (const answer of steps) {
      await p.page.evaluate((a) => { window.__answer = a; }, answer);
      // At least one poll of each answer (one or two: 100 ms in champion select, 200 ms otherwise).
      await p.tick(200);
    }
    await p.tick(1000);
    const messages = (await p.calls("relay_send")).map((c) => c.args.message);
    const updates = messages.filter((m) => m.type === "session_update");
    // Every capture went out whole, in order, once per poll (the first poll of a new phase may still
    // run at the old cadence, so repeats of one answer are allowed).
    const distinct = updates.filter((m, i) => i === 0 || JSON.stringify(m.data) !== JSON.stringify(updates[i - 1].data));
    assert.deepEqual(distinct.map((m) => m.data), [...cs, ...games]);
    for (const m of updates) assert.deepEqual(Object.keys(m).sort(), ["data", "sessionId", "type"]);
    const ends = messages.map((m, i) => [m.type, i]).filter(([t]) => t === "session_end");
    assert.equal(ends.length, 1);
    assert.equal(ends[0][1], messages.length - 1 - messages.slice(ends[0][1] + 1).length);
    assert.ok(messages.findIndex((m) => m.type === "session_end") > messages.findLastIndex((m) => m.type === "session_update"));
    assert.deepEqual(messages.find((m) => m.type === "session_end"), { type: "session_end", sessionId: ACCOUNT.puuid });
    // The relay stayed up: no second announcement on the same connection.
    assert.equal(messages.filter((m) => m.type === "account_linked").length, 0);
    assert.equal(await p.text("#phase-label"), "In Lobby");
  } finally {
    await p.close();
  }
});

test("account_linked goes out once per relay connection", async () => {
  const p = await openPage(env, {
    setup: [client, (bridge) => {
      window.__relayUp = true;
      bridge.handlers.relay_status = () => window.__relayUp;
    }],
    setupArg: { account: ACCOUNT },
  });
  const linked = async () => (await p.calls("relay_send")).filter((c) => c.args.message.type === "account_linked").length;
  try {
    await p.tick(30000);
    assert.equal(await linked(), 1);
    for (let drop = 0; drop < 3; drop += 1) {
      await p.page.evaluate(() => { window.__relayUp = false; });
      await p.tick(6000);
      await p.page.evaluate(() => { window.__relayUp = true; });
      await p.tick(15000);
      assert.equal(await linked(), 2 + drop);
    }
  } finally {
    await p.close();
  }
});

test("the real captures across a relay drop: in order, one session_end, announced once per connection", async () => {
  const cs = champSelectAnswers();
  const games = liveGameAnswers();
  const held = Math.floor(cs.length / 2);
  const p = await openPage(env, {
    setup: [client, (bridge) => {
      // A relay that delivers only while up; a send while it is down fails as the program's does.
      window.__relayUp = true;
      window.__delivered = [];
      bridge.handlers.relay_status = () => window.__relayUp;
      bridge.handlers.relay_last_error = () => (window.__relayUp ? null : "Connection reset by peer");
      bridge.handlers.relay_send = (args) => {
        if (!window.__relayUp) throw "Not connected";
        window.__delivered.push(args.message);
        return null;
      };
    }],
    setupArg: { account: ACCOUNT, answer: { phase: "Lobby", detail: null } },
  });
  const answer = async (a, ms) => {
    await p.page.evaluate((x) => { window.__answer = x; }, a);
    await p.tick(ms);
  };
  try {
    await p.tick(1000);
    for (const a of cs.slice(0, held + 1)) await answer(a, 200);
    // The relay drops in the middle of champion select and comes back while the same state is polled.
    await p.page.evaluate(() => { window.__relayUp = false; });
    await p.tick(7000);
    // The heartbeat's reason and the failed sends' text take turns in the tooltip.
    assert.match(await p.page.locator("#sync-indicator").getAttribute("title"),
      /^Relay disconnected: (Connection reset by peer|Not connected)$/);
    await p.page.evaluate(() => { window.__relayUp = true; });
    await p.tick(4000);
    for (const a of [...cs.slice(held + 1), ...games]) await answer(a, 200);
    for (const phase of ["WaitingForStats", "EndOfGame", "Lobby"]) await answer({ phase, detail: null }, 400);
    await p.tick(1000);

    const delivered = await p.state(() => window.__delivered);
    const updates = delivered.filter((m) => m.type === "session_update");
    const distinct = updates.filter((m, i) => i === 0 || JSON.stringify(m.data) !== JSON.stringify(updates[i - 1].data));
    assert.deepEqual(distinct.map((m) => m.data), [...cs, ...games]);
    const ends = delivered.filter((m) => m.type === "session_end");
    assert.deepEqual(ends, [{ type: "session_end", sessionId: ACCOUNT.puuid }]);
    assert.ok(delivered.indexOf(ends[0]) > delivered.lastIndexOf(updates[updates.length - 1]));
    // Two relay connections, two announcements: the second after the drop, before the live game.
    const linked = delivered.map((m, i) => [m, i]).filter(([m]) => m.type === "account_linked");
    assert.equal(linked.length, 2);
    for (const [m] of linked) {
      assert.deepEqual(m.data, { puuid: ACCOUNT.puuid, game_name: ACCOUNT.game_name, tag_line: ACCOUNT.tag_line, summoner_level: 231 });
    }
    const firstGame = delivered.findIndex((m) => m.type === "session_update" && m.data.phase === "InProgress");
    assert.ok(linked[1][1] < firstGame);
    assert.equal(await p.page.locator("#sync-indicator").getAttribute("title"), null);
  } finally {
    await p.close();
  }
});
