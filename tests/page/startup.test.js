// Start-up: a first run with an empty store, each stored setting's reading rule, and the hand-over
// to the connected view whatever get_session answers.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

test("a first run with an empty store starts on the defaults", async () => {
  const p = await openPage(env);
  try {
    const state = await p.state(() => ({
      theme: connectorTheme, requireCode, replaysOn, openWithLeague, overlayOn, overlayKey,
      dataTheme: document.documentElement.getAttribute("data-theme"),
      ack: document.getElementById("ack-overlay").style.display,
      ackTicked: document.getElementById("ack-replays").checked,
      replaysSwitch: document.getElementById("replays-toggle").getAttribute("aria-checked"),
      leagueSwitch: document.getElementById("open-with-league-toggle").getAttribute("aria-checked"),
      hotkey: document.getElementById("overlay-key").textContent === keyLabel(overlayKey),
      active: [...document.querySelectorAll(".view.active")].map((v) => v.id),
      who: document.getElementById("user-display-header").textContent,
    }));
    assert.deepEqual(state, {
      theme: "system", requireCode: true, replaysOn: false, openWithLeague: false, overlayOn: false,
      overlayKey: "CommandOrControl+Shift+L", dataTheme: "dark", ack: "flex", ackTicked: true,
      replaysSwitch: "false", leagueSwitch: "false", hotkey: true,
      active: ["view-connected"], who: "Not signed in",
    });
    // Open with League off: the close button closes, and the start-up entry is removed.
    assert.deepEqual((await p.calls("set_close_hides")).map((c) => c.args), [{ on: false }]);
    assert.equal(await p.count("autostart.disable"), 1);
    assert.equal(await p.count("autostart.enable"), 0);
    // Signed out: a code is required and the relay gets it.
    const [connect] = await p.calls("relay_connect");
    assert.match(connect.args.sessionCode, /^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{6}$/);
    // The store is only written by the user's choices, and by the hotkey once it is registered.
    assert.deepEqual(await p.state(() => ({ ...localStorage })),
      { zobrin_connector_overlay_key: "CommandOrControl+Shift+L" });
  } finally {
    await p.close();
  }
});

test("no function or top-level name is declared twice in the joined script", async () => {
  const fs = require("node:fs");
  const path = require("node:path");
  const dir = process.env.ZOBRIN_PAGE_DIR || path.resolve(__dirname, "../../build/tests/ui");
  const html = fs.readFileSync(path.join(dir, "index.html"), "utf8");
  const script = html.slice(html.indexOf("<script>"), html.lastIndexOf("</script>"));
  const names = [...script.matchAll(/^(?:async\s+)?(?:function\s+([A-Za-z_$][\w$]*)|(?:let|const|var)\s+([A-Za-z_$][\w$]*))/gm)]
    .map((m) => m[1] || m[2]);
  const repeated = names.filter((n, i) => names.indexOf(n) !== i);
  assert.deepEqual(repeated, []);
});
