// Sign-in, cancel, a double Sign In, sign-out and "AUTH_EXPIRED".
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACKED = { zobrin_connector_ack: "2026-11-replays" };
const SESSION = { display_name: "Ahri", user_id: 7, username: "ahri" };

function service(bridge, arg) {
  window.__session = arg.session === undefined ? null : arg.session;
  bridge.handlers.get_session = () => window.__session;
  bridge.handlers.start_auth_flow = () => 53127;
  bridge.handlers.get_lcu_status = () => null;
  bridge.handlers.get_current_summoner = () => ({ puuid: "p1", game_name: "Ahri Main", tag_line: "EUW" });
  if (arg.expired) bridge.handlers.link_account = () => { throw "AUTH_EXPIRED"; };
}

async function openSignin(p) {
  await p.page.click("#settings-btn");
  await p.page.click("#signin-prompt");
  assert.equal(await p.page.locator("#view-signin").evaluate((e) => e.classList.contains("active")), true);
  assert.equal(await p.page.locator("#settings-overlay").evaluate((e) => e.style.display), "none");
}

test("get_session answering null, failing, or a session ends in the connected view with polling and the relay", async () => {
  const cases = [
    { answer: null, who: "Not signed in", signedIn: false },
    { answer: "fail", who: "Not signed in", signedIn: false },
    { answer: SESSION, who: "Ahri", signedIn: true },
  ];
  for (const c of cases) {
    const p = await openPage(env, {
      store: ACKED,
      setup: (bridge, arg) => { bridge.handlers.get_session = () => { if (arg === "fail") throw "no"; return arg; }; },
      setupArg: c.answer,
    });
    try {
      const state = await p.state(() => ({
        view: document.querySelector(".view.active").id, who: document.getElementById("user-display-header").textContent,
        out: document.getElementById("signout-btn").style.display !== "none",
        prompt: document.getElementById("signin-prompt").style.display !== "none",
        bar: document.getElementById("bottom-bar").style.display !== "none", signedIn, pollingOn,
      }));
      assert.deepEqual(state, { view: "view-connected", who: c.who, out: c.signedIn, prompt: !c.signedIn, bar: true, signedIn: c.signedIn, pollingOn: true });
      assert.equal(await p.count("relay_connect"), 1);
      assert.equal(await p.count("get_lcu_status"), 1);
    } finally {
      await p.close();
    }
  }
});

test("Sign In, then the session found by the poll", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: {} });
  try {
    await openSignin(p);
    await p.page.click("#signin-btn");
    await p.tick(10);
    assert.equal(await p.page.locator("#view-waiting").evaluate((e) => e.classList.contains("active")), true);
    await p.tick(2000);
    const polls = (await p.calls("get_session")).length;
    assert.equal(polls, 1 + 4);
    await p.page.evaluate((s) => { window.__session = s; }, SESSION);
    await p.tick(500);
    assert.equal(await p.text("#user-display-header"), "Ahri");
    assert.equal(await p.shown("#signout-btn"), true);
    assert.equal(await p.shown("#signin-prompt"), false);
    assert.equal(await p.count("relay_connect"), 2);
    assert.equal(await p.state(() => signinPollTimer), null);
    await p.tick(5000);
    assert.equal((await p.calls("get_session")).length, polls + 1);
    // Polling timers started once: still one probe chain.
    const times = (await p.calls("get_lcu_status")).slice(-5).map((c) => c.time);
    assert.deepEqual(times.slice(1).map((t, i) => t - times[i]), [200, 200, 200, 200]);
  } finally {
    await p.close();
  }
});

test("a failing start_auth_flow stays on the sign-in view; cancel and not now stop the poll", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: {} });
  try {
    await p.handle("start_auth_flow", () => { throw "port in use"; });
    await openSignin(p);
    await p.page.click("#signin-btn");
    await p.tick(2000);
    assert.equal(await p.page.locator("#view-signin").evaluate((e) => e.classList.contains("active")), true);
    assert.equal(await p.count("get_session"), 1);
    await p.handle("start_auth_flow", () => 53127);
    await p.page.click("#signin-btn");
    await p.tick(1000);
    await p.page.click("#cancel-btn");
    const after = await p.count("get_session");
    await p.page.evaluate((s) => { window.__session = s; }, SESSION);
    await p.tick(5000);
    assert.equal(await p.count("get_session"), after);
    assert.equal(await p.text("#user-display-header"), "Not signed in");
    assert.equal(await p.page.locator("#view-connected").evaluate((e) => e.classList.contains("active")), true);
  } finally {
    await p.close();
  }
});

test("Sign In pressed twice leaves exactly one poll", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: {} });
  try {
    await openSignin(p);
    // Both presses land before the first start_auth_flow answers.
    await p.page.locator("#signin-btn").dispatchEvent("click");
    await p.page.locator("#signin-btn").dispatchEvent("click");
    await p.tick(10);
    const start = await p.count("get_session");
    await p.tick(5000);
    assert.equal((await p.count("get_session")) - start, 10);
    assert.equal(await p.count("start_auth_flow"), 2);
  } finally {
    await p.close();
  }
});

test("sign out: relay down, a new code forced on, relay up again under the device token", async () => {
  const p = await openPage(env, {
    store: { ...ACKED, zobrin_connector_require_code: "false" }, setup: service, setupArg: { session: SESSION },
  });
  try {
    await p.tick(100);
    assert.equal(await p.state(() => sessionCode), null);
    await p.handle("signout", () => { throw "cannot remove"; });
    await p.page.click("#settings-btn");
    await p.page.click("#signout-btn");
    await p.tick(100);
    assert.equal(await p.state(() => signedIn), true);
    await p.handle("signout", () => null);
    await p.clearCalls();
    await p.page.click("#signout-btn");
    await p.tick(100);
    const order = (await p.calls()).map((c) => c.name).filter((n) => ["signout", "relay_disconnect", "relay_connect"].includes(n));
    assert.deepEqual(order, ["signout", "relay_disconnect", "relay_connect"]);
    const code = await p.state(() => sessionCode);
    assert.match(code, /^[A-Z2-9]{6}$/);
    assert.equal((await p.calls("relay_connect"))[0].args.sessionCode, code);
    assert.equal(await p.text("#user-display-header"), "Not signed in");
    assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_require_code")), "false");
  } finally {
    await p.close();
  }
});

// The service's refusals and the sign-out they cause.
const RELAY_CYCLE = ["signout", "relay_disconnect", "relay_connect"];

function cycleCalls(calls) {
  return calls.map((c) => c.name).filter((n) => ["link_account", ...RELAY_CYCLE].includes(n));
}

test("a refused device token signs nothing out: 30 s of AUTH_EXPIRED while signed out", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: { expired: true } });
  try {
    const code = await p.state(() => sessionCode);
    assert.match(code, /^[A-Z2-9]{6}$/);
    await p.tick(30000);
    // The detection's link and ten heartbeats, every one refused: one code, one relay connection.
    assert.ok(await p.count("link_account") >= 10);
    assert.deepEqual([await p.count("signout"), await p.count("relay_disconnect"), await p.count("relay_connect")], [0, 0, 1]);
    assert.equal(await p.state(() => sessionCode), code);
    assert.equal(await p.state(() => document.getElementById("user-display-header").textContent), "Not signed in");
  } finally {
    await p.close();
  }
});

test("AUTH_EXPIRED under a real sign-in signs out once; the refusals after it change nothing", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: { session: SESSION, expired: true } });
  try {
    await p.tick(30000);
    const calls = cycleCalls(await p.calls());
    // The first refusal (the detection's link) signs out; the heartbeat's refusals after it do not.
    assert.deepEqual(calls.filter((n) => n !== "link_account"), ["relay_connect", ...RELAY_CYCLE]);
    assert.deepEqual(calls.slice(0, 5), ["relay_connect", "link_account", ...RELAY_CYCLE]);
    assert.equal(await p.state(() => signedIn), false);
    assert.equal((await p.calls("relay_connect"))[1].args.sessionCode, await p.state(() => sessionCode));
  } finally {
    await p.close();
  }
});

test("a refusal of a link made signed out does not sign out the sign-in that came after it", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: { expired: true } });
  try {
    await p.tick(100);
    // The next heartbeat's link goes out signed out (the device token) and its refusal is slow.
    await p.hold("link_account", 1);
    await p.tick(3000);
    assert.equal((await p.held("link_account")).length, 1);
    await p.handle("link_account", () => null);
    await openSignin(p);
    await p.page.click("#signin-btn");
    await p.page.evaluate((s) => { window.__session = s; }, SESSION);
    await p.tick(500);
    assert.equal(await p.state(() => signedIn), true);
    await p.release(...(await p.held("link_account")).map((h) => h.id));
    await p.tick(100);
    assert.equal(await p.state(() => signedIn), true);
    assert.equal(await p.count("signout"), 0);
    assert.equal(await p.text("#user-display-header"), "Ahri");
  } finally {
    await p.close();
  }
});

test("a sign-out closes an open code edit: Enter there sends nothing and the new code stays", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: { session: SESSION } });
  try {
    await p.tick(100);
    const old = await p.state(() => sessionCode);
    await p.page.click("#code-edit");
    assert.equal(await p.state(() => editing), true);
    // The service refuses the sign-in at the next heartbeat while the edit is open.
    await p.handle("link_account", () => { throw "AUTH_EXPIRED"; });
    await p.tick(3000);
    assert.equal(await p.state(() => signedIn), false);
    const fresh = await p.state(() => sessionCode);
    assert.notEqual(fresh, old);
    const edit = await p.state(() => ({
      editing,
      input: document.getElementById("code-edit-input").style.display,
      display: document.getElementById("code-display").style.display,
      button: document.getElementById("code-edit").textContent,
    }));
    assert.deepEqual(edit, { editing: false, input: "none", display: "", button: "edit" });
    await p.page.keyboard.press("Enter");
    await p.tick(200);
    assert.equal(await p.state(() => sessionCode), fresh);
    assert.deepEqual(await p.calls("relay_update_code"), []);
    assert.equal((await p.calls("relay_connect")).at(-1).args.sessionCode, fresh);
  } finally {
    await p.close();
  }
});

test("after the page ends the relay itself, account_linked goes out again on the next connection", async () => {
  const p = await openPage(env, {
    store: ACKED,
    setup: [service, (bridge) => { bridge.handlers.relay_status = () => true; }],
    setupArg: { session: SESSION },
  });
  const announced = async () => (await p.calls("relay_send")).filter((c) => c.args.message.type === "account_linked");
  try {
    await p.tick(7000);
    assert.equal((await announced()).length, 1, "announced once on the first connection");
    await p.page.click("#settings-btn");
    await p.page.click("#signout-btn");
    await p.tick(100);
    assert.equal(await p.count("relay_disconnect"), 1);
    // The heartbeat never sees the relay down; the new connection is told the account all the same.
    await p.tick(6000);
    const after = await announced();
    assert.equal(after.length, 2);
    assert.deepEqual(after[1].args.message.data,
      { puuid: "p1", game_name: "Ahri Main", tag_line: "EUW", summoner_level: 0 });
    assert.ok(after[1].time > (await p.calls("relay_disconnect"))[0].time);
  } finally {
    await p.close();
  }
});

test("signing in and out three times starts the polling timers once", async () => {
  const p = await openPage(env, { store: ACKED, setup: service, setupArg: {} });
  // The timers' traffic over 12 s: the probes, the heartbeat's relay checks and links.
  const traffic = async () => {
    const before = { probes: await p.count("get_lcu_status"), relay: await p.count("relay_status"), links: await p.count("link_account") };
    await p.tick(12000);
    return { probes: (await p.count("get_lcu_status")) - before.probes, relay: (await p.count("relay_status")) - before.relay,
      links: (await p.count("link_account")) - before.links };
  };
  try {
    // Past the games sync's one-shots (8 s, and 30 s after the account was found).
    await p.tick(35000);
    const first = await traffic();
    const timers = await p.liveTimers();
    for (let round = 0; round < 3; round += 1) {
      await openSignin(p);
      await p.page.click("#signin-btn");
      await p.page.evaluate((s) => { window.__session = s; }, SESSION);
      await p.tick(600);
      assert.equal(await p.text("#user-display-header"), "Ahri");
      await p.page.evaluate(() => { window.__session = null; });
      await p.page.click("#settings-btn");
      await p.page.click("#signout-btn");
      await p.tick(100);
      await p.page.click("#settings-close");
      assert.equal(await p.text("#user-display-header"), "Not signed in");
    }
    // 200 ms a probe (60 in 12 s), a relay check and a link every 3 s (4 each): one chain, one heartbeat.
    assert.deepEqual(first, { probes: 60, relay: 4, links: 4 });
    assert.deepEqual(await traffic(), first);
    assert.equal(await p.count("relay_connect"), 1 + 3 * 2);
    assert.equal(await p.liveTimers(), timers);
  } finally {
    await p.close();
  }
});
