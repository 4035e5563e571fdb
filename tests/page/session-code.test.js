// The session code: its alphabet and uniformity, the gate signed in and out, editing, refresh,
// copy, the watch link and the wordmark's copy.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// The acknowledgement answered, so that it does not cover the panel.
const ACKED = { zobrin_connector_ack: "2026-11-replays" };
const ACCOUNT = { puuid: "puuid-ahri", game_name: "Ahri Main", tag_line: "EUW", summoner_level: 231 };

function client(bridge, arg) {
  bridge.handlers.get_lcu_status = () => null;
  bridge.handlers.get_current_summoner = () => arg.account || null;
  bridge.handlers.get_session = () => (arg.signedIn ? { display_name: "Ahri", user_id: 7, username: "ahri" } : null);
}

test("10,000 codes: six characters of the alphabet, uniform by a chi-square bound", async () => {
  const p = await openPage(env);
  try {
    const codes = await p.state(() => Array.from({ length: 10000 }, () => generateSessionCode()));
    const counts = new Map([...ALPHABET].map((c) => [c, 0]));
    for (const code of codes) {
      assert.match(code, /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/);
      for (const c of code) counts.set(c, counts.get(c) + 1);
    }
    const expected = (10000 * 6) / ALPHABET.length;
    const chi = [...counts.values()].reduce((sum, n) => sum + ((n - expected) ** 2) / expected, 0);
    // 31 degrees of freedom: the 0.999 quantile is 61.1.
    assert.ok(chi < 61.1, "chi-square " + chi);
    assert.ok(new Set(codes).size > 9990);
  } finally {
    await p.close();
  }
});

test("the code gate signed out and signed in", async () => {
  const cases = [
    { signedIn: false, stored: undefined, code: true, connect: "code", locked: true },
    { signedIn: false, stored: "false", code: true, connect: "code", locked: true },
    { signedIn: true, stored: undefined, code: true, connect: "code", locked: false },
    { signedIn: true, stored: "false", code: false, connect: "", locked: false },
  ];
  for (const c of cases) {
    const store = c.stored === undefined ? { ...ACKED } : { ...ACKED, zobrin_connector_require_code: c.stored };
    const p = await openPage(env, { store, setup: client, setupArg: { signedIn: c.signedIn, account: ACCOUNT } });
    try {
      await p.tick(100);
      const state = await p.state(() => ({
        code: sessionCode, require: requireCode,
        locked: document.getElementById("require-code-toggle").classList.contains("locked"),
        title: document.getElementById("require-code-toggle").title,
        collapsed: document.getElementById("session-code").classList.contains("collapsed"),
        main: document.getElementById("code-main").style.display !== "none",
        off: document.getElementById("require-code-toggle").classList.contains("off"),
        url: watchUrl(),
      }));
      const where = JSON.stringify(c);
      assert.equal(state.code !== null, c.code, where);
      assert.equal(state.locked, c.locked, where);
      assert.equal(state.title, c.locked ? "Sign in to share an open link. Signed out, watching always needs the code."
        : "On: viewers must enter your code. Off: anyone with the link watches instantly.", where);
      assert.deepEqual([state.collapsed, state.main, state.off], [!c.code, c.code, !c.code], where);
      const [connect] = await p.calls("relay_connect");
      assert.equal(connect.args.sessionCode, c.connect === "code" ? state.code : "", where);
      assert.equal(state.url, "https://127.0.0.1:18442/Ahri%20Main-EUW" + (c.code ? "?code=" + state.code : ""), where);
      // The store keeps the user's choice.
      assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_require_code")), c.stored ?? null);
      // Clicking the gate: nothing signed out; signed in it flips, stores and tells the relay.
      await p.page.click("#require-code-toggle");
      await p.tick(10);
      const updates = (await p.calls("relay_update_code")).map((x) => x.args.sessionCode);
      if (!c.signedIn) {
        assert.deepEqual(updates, [], where);
      } else {
        const now = await p.state(() => ({ require: requireCode, code: sessionCode }));
        assert.equal(now.require, !c.code, where);
        assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_require_code")), now.require ? "true" : "false");
        assert.deepEqual(updates, [now.require ? now.code : ""], where);
        assert.match(now.code, /^[A-Z2-9]{6}$/);
      }
    } finally {
      await p.close();
    }
  }
});

test("editing the code", async () => {
  // Each case: what is typed and how the edit ends; whether the code changes and is sent.
  const cases = [
    { type: "  ab3d ", end: "Enter", saved: "AB3D" },
    { type: "abcdefghjkmn", end: "Enter", saved: "ABCDEFGHJKMN" },
    { type: "abc", end: "Enter", saved: null },
    { type: "   ", end: "Enter", saved: null },
    { type: "zzzz", end: "Escape", saved: null },
    { type: "wxyz", end: "blur", saved: "WXYZ" },
    { type: "same", end: "Enter", saved: null },
    { type: "qrst", end: "button", saved: "QRST" },
  ];
  for (const c of cases) {
    const p = await openPage(env, { store: ACKED, setup: client, setupArg: {} });
    try {
      await p.tick(100);
      if (c.type === "same") {
        const code = await p.state(() => sessionCode);
        c.type = code.toLowerCase();
      }
      const before = await p.state(() => sessionCode);
      await p.page.click("#code-edit");
      const editingState = await p.state(() => ({
        input: document.getElementById("code-edit-input").style.display !== "none",
        value: document.getElementById("code-edit-input").value,
        display: document.getElementById("code-display").style.display,
        button: document.getElementById("code-edit").textContent,
        cls: document.getElementById("code-edit").classList.contains("editing"),
        refresh: document.getElementById("code-refresh").classList.contains("visible"),
        info: document.getElementById("code-info").style.display,
      }));
      assert.deepEqual(editingState, { input: true, value: before, display: "none", button: "editing", cls: true, refresh: true, info: "none" });
      await p.page.fill("#code-edit-input", c.type);
      if (c.end === "Enter" || c.end === "Escape") await p.page.press("#code-edit-input", c.end);
      else if (c.end === "button") await p.page.click("#code-edit");
      else {
        await p.page.locator("#code-edit-input").blur();
        await p.tick(149);
        assert.equal(await p.state(() => editing), true, "saved only after 150 ms");
      }
      await p.tick(200);
      const after = await p.state(() => ({
        code: sessionCode, editing,
        button: document.getElementById("code-edit").textContent,
        refresh: document.getElementById("code-refresh").classList.contains("visible"),
        input: document.getElementById("code-edit-input").style.display,
      }));
      assert.deepEqual(after, { code: c.saved || before, editing: false, button: "edit", refresh: false, input: "none" }, JSON.stringify(c));
      const sent = (await p.calls("relay_update_code")).map((x) => x.args.sessionCode);
      assert.deepEqual(sent, c.saved ? [c.saved] : [], JSON.stringify(c));
    } finally {
      await p.close();
    }
  }
});

test("the input refuses a thirteenth character", async () => {
  const p = await openPage(env, { store: ACKED });
  try {
    await p.page.click("#code-edit");
    await p.page.locator("#code-edit-input").pressSequentially("ABCDEFGHJKLMNP");
    assert.equal(await p.page.inputValue("#code-edit-input"), "ABCDEFGHJKLM");
  } finally {
    await p.close();
  }
});

test("refresh makes a new code at once; show, copy and the watch link follow it", async () => {
  const p = await openPage(env, { store: ACKED, setup: client, setupArg: { account: ACCOUNT } });
  try {
    await p.tick(100);
    const old = await p.state(() => sessionCode);
    await p.page.click("#code-edit");
    await p.page.click("#code-refresh");
    await p.tick(10);
    const fresh = await p.state(() => sessionCode);
    assert.notEqual(fresh, old);
    assert.equal(await p.page.inputValue("#code-edit-input"), fresh);
    assert.deepEqual((await p.calls("relay_update_code")).map((x) => x.args.sessionCode), [fresh]);
    await p.tick(300); // the field kept the focus: still editing
    assert.equal(await p.state(() => editing), true);
    await p.page.press("#code-edit-input", "Escape");
    // Show is masked by default and ignored while editing.
    assert.equal(await p.text("#code-display"), "******");
    await p.page.click("#code-show");
    assert.equal(await p.text("#code-display"), fresh);
    assert.equal(await p.text("#code-show"), "hide");
    await p.page.click("#code-show");
    assert.equal(await p.text("#code-display"), "******");
    await p.page.click("#code-copy");
    assert.equal(await p.text("#code-copy"), "copied!");
    await p.tick(10);
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), "https://127.0.0.1:18442/Ahri%20Main-EUW?code=" + fresh);
    await p.tick(3000);
    assert.equal(await p.text("#code-copy"), "copy");
  } finally {
    await p.close();
  }
});

test("the watch link percent-encodes the name and the tag, with and without the code", async () => {
  // [what, game name, tag line, the path as copied]. A chat links a pasted address only up to its
  // first space, and some cut it at the first character that is not ASCII.
  const names = [
    ["a space", "Ann Lee", "EUW", "/Ann%20Lee-EUW"],
    ["a Hebrew name", "שלום 123", "ISR", "/%D7%A9%D7%9C%D7%95%D7%9D%20123-ISR"],
    ["an emoji", "Ahri 🦊", "NA 1", "/Ahri%20%F0%9F%A6%8A-NA%201"],
  ];
  for (const [what, gameName, tagLine, path] of names) {
    for (const withCode of [true, false]) {
      const where = what + (withCode ? ", with the code" : ", without the code");
      const store = withCode ? ACKED : { ...ACKED, zobrin_connector_require_code: "false" };
      const account = { puuid: "p-1", game_name: gameName, tag_line: tagLine, summoner_level: 30 };
      const p = await openPage(env, { store, setup: client, setupArg: { signedIn: true, account } });
      try {
        await p.tick(100);
        const code = await p.state(() => sessionCode);
        const expected = "https://127.0.0.1:18442" + path + (withCode ? "?code=" + code : "");
        await p.page.click(".logo-text");
        await p.tick(10);
        const copied = await p.page.evaluate(() => navigator.clipboard.readText());
        assert.equal(copied, expected, where + ": the wordmark");
        assert.match(copied, /^[\x21-\x7e]+$/, where + ": no space and nothing but ASCII");
        assert.equal(decodeURIComponent(new URL(copied).pathname), "/" + gameName + "-" + tagLine, where);
        if (withCode) {
          await p.page.click("#code-copy");
          await p.tick(10);
          assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), expected, where + ": copy");
        }
        // The Riot ID on show keeps the name as it is.
        assert.equal(await p.text("#riot-id-label"), gameName + "#" + tagLine, where);
      } finally {
        await p.close();
      }
    }
  }
});

test("copy without an account does nothing; the wordmark copies the home address", async () => {
  const p = await openPage(env, { store: ACKED });
  try {
    await p.tick(100);
    await p.page.evaluate(() => navigator.clipboard.writeText("before"));
    await p.page.click("#code-copy");
    assert.equal(await p.text("#code-copy"), "copy");
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), "before");
    await p.page.click(".logo-text");
    await p.tick(10);
    assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), "https://127.0.0.1/");
    assert.equal(await p.count("open_browser"), 0);
  } finally {
    await p.close();
  }
});

test("the wordmark opens the address when the clipboard refuses", async () => {
  const p = await openPage(env, { store: ACKED, setup: client, setupArg: { account: ACCOUNT } });
  try {
    await p.tick(100);
    await p.page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
    });
    await p.page.click(".logo-text");
    await p.tick(10);
    const code = await p.state(() => sessionCode);
    assert.deepEqual((await p.calls("open_browser")).map((c) => c.args),
      [{ url: "https://127.0.0.1:18442/Ahri%20Main-EUW?code=" + code }]);
  } finally {
    await p.close();
  }
});

test("the info overlay opens and closes", async () => {
  const p = await openPage(env);
  try {
    await p.page.evaluate(() => { document.getElementById("ack-overlay").style.display = "none"; });
    await p.page.click("#code-info");
    assert.equal(await p.page.locator("#info-overlay").evaluate((e) => e.style.display), "flex");
    await p.page.click("#info-close");
    assert.equal(await p.page.locator("#info-overlay").evaluate((e) => e.style.display), "none");
    await p.page.click("#code-info");
    await p.page.mouse.click(2, 2);
    assert.equal(await p.page.locator("#info-overlay").evaluate((e) => e.style.display), "none");
  } finally {
    await p.close();
  }
});
