// The markup on its own: what shows with the script not running, the document order of the body, unique
// ids, no inline handlers, the fixed texts and titles, the initial states, and the tab order that skips
// the settings' info buttons.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

// The page as the markup and the stylesheet leave it: no script runs.
async function withoutScript(fn) {
  const context = await env.browser.newContext({ javaScriptEnabled: false, viewport: { width: 300, height: 300 } });
  await context.route("**/*", (route) => (new URL(route.request().url()).hostname === "127.0.0.1"
    ? route.continue() : route.fulfill({ status: 200, contentType: "text/css", body: "" })));
  const page = await context.newPage();
  try {
    await page.goto(env.url);
    return await fn(page);
  } finally {
    await context.close();
  }
}

test("with the script not running: the title bar and the sign-in view, nothing else", async () => {
  await withoutScript(async (page) => {
    const drawn = async (selector) => page.locator(selector).first().isVisible();
    const cases = [
      [".header", true], ["#settings-btn", true], ["#logo-btn", true], ["#minimize-btn", true],
      ["#maximize-btn", true], ["#close-btn", true], ["#view-signin", true], ["#signin-btn", true],
      ["#signup-btn", true], ["#signin-later-btn", true],
      ["#view-waiting", false], ["#view-connected", false], ["#live-pane", false], ["#session-code", false],
      ["#bottom-bar", false], ["#settings-overlay", false], ["#info-overlay", false], ["#ack-overlay", false],
      ["#update-overlay", false],
    ];
    const seen = [];
    for (const [selector] of cases) seen.push([selector, await drawn(selector)]);
    assert.deepEqual(seen, cases);
  });
});

test("the body's document order, unique ids, no inline handlers", async () => {
  await withoutScript(async (page) => {
    const facts = await page.evaluate(() => {
      const name = (e) => e.id || e.className || e.tagName.toLowerCase();
      const ids = [...document.querySelectorAll("[id]")].map((e) => e.id);
      const handlers = [...document.querySelectorAll("*")].flatMap((e) => [...e.attributes]
        .filter((a) => a.name.startsWith("on")).map((a) => `${name(e)} ${a.name}`));
      return {
        order: [...document.body.children].map(name),
        repeated: ids.filter((id, i) => ids.indexOf(id) !== i),
        handlers,
        head: {
          lang: document.documentElement.lang, title: document.title, charset: document.characterSet,
          viewport: document.querySelector('meta[name="viewport"]').content,
          stylesheet: document.querySelector('link[rel="stylesheet"][href="style.css"]') !== null,
        },
      };
    });
    assert.deepEqual(facts.order, ["update-overlay", "header", "header-line", "live-pane", "app", "session-code",
      "info-overlay", "ack-overlay", "settings-overlay", "bottom-bar", "script"]);
    assert.deepEqual(facts.repeated, []);
    assert.deepEqual(facts.handlers, []);
    assert.deepEqual(facts.head, { lang: "en", title: "Connector", charset: "UTF-8",
      viewport: "width=device-width, initial-scale=1.0", stylesheet: true });
  });
});

test("the fixed texts, titles, labels and initial states", async () => {
  await withoutScript(async (page) => {
    // Each row: a selector, what is read ("text", "title", "aria-label", another attribute, or a
    // property), and the value the markup holds.
    const rows = [
      ["#settings-btn", "title", "Settings"], ["#settings-btn", "aria-label", "Settings"],
      ["#logo-btn", "title", "Copy your watch link"], ["#logo-btn .logo-z", "text", "Z"],
      ["#logo-btn .logo-o", "text", "o"], ["#logo-btn .logo-rest", "text", "brin"],
      ["#version-label", "text", ""], ["#version-label", "title", "Check for updates"],
      ["#minimize-btn", "aria-label", "Minimize"], ["#maximize-btn", "title", "Maximize"], ["#close-btn", "title", "Close"],
      ["#live-frame", "title", "Live draft"], ["#live-frame", "src", null],
      ["#live-pane-empty", "text", "Link an account to see the draft here."],
      ["#signin-btn", "text", "Sign In"], ["#signup-btn", "text", "Sign Up"], ["#signin-later-btn", "text", "not now"],
      ["#cancel-btn", "text", "cancel"], ["#idle-hint", "text", "Waiting for a game..."],
      ["#riot-id", "display", "none"], ["#game-phase", "display", "none"], ["#champ-picked-banner", "display", "none"],
      ["#my-build", "display", "none"], ["#enemy-board", "display", "none"], ["#rune-strip", "display", "none"],
      ["#require-code-toggle", "role", "switch"], ["#require-code-toggle", "text", "code"],
      ["#require-code-toggle", "title", "On: viewers must enter your code. Off: anyone with the link watches instantly."],
      ["#code-display", "text", "******"], ["#code-edit-input", "display", "none"], ["#code-edit-input", "maxlength", "12"],
      ["#code-edit-input", "spellcheck", "false"], ["#code-edit-input", "autocomplete", "off"],
      ["#code-info", "text", "i"], ["#code-info", "title", "Viewers enter this code to watch your draft. Copy gives the full link."],
      ["#code-refresh", "text", "↻"], ["#code-refresh", "title", "Generate new code"],
      ["#code-show", "text", "show"], ["#code-copy", "text", "copy"], ["#code-edit", "text", "edit"],
      ["#status-text", "text", "Waiting for League"], ["#sync-indicator", "text", ""],
      ["#info-close", "text", "×"], ["#ack-title", "text", "What the Connector reads and sends"],
      [".ack-panel", "role", "dialog"], [".ack-panel", "aria-labelledby", "ack-title"],
      ["#ack-replays", "checked", true], ["#ack-privacy", "text", "Privacy policy"], ["#ack-ok", "text", "Got it"],
      ["#user-display-header", "display", "none"], ["#signin-prompt", "display", "none"], ["#signout-btn", "display", "none"],
      ["#signin-prompt", "text", "sign in to save preferences"], ["#signout-btn", "text", "sign out"],
      ["#settings-close", "text", "×"], ["#settings-close", "aria-label", "Close"],
      ["#theme-switch", "role", "group"], ["#theme-switch", "aria-label", "Theme"],
      ['[data-theme-opt="system"]', "title", "Match my system theme"], ['[data-theme-opt="dark"]', "title", "Dark theme"],
      ['[data-theme-opt="light"]', "aria-label", "Light theme"],
      ["#open-with-league-toggle", "aria-checked", "false"], ["#open-with-league-toggle", "aria-label", "Open with League"],
      ["#overlay-toggle", "aria-checked", "false"], ["#replays-toggle", "aria-checked", "false"],
      ["#replays-toggle", "aria-label", "Send replays"], ["#hotkey-info", "display", "none"],
      ["#overlay-key", "text", "Ctrl+Shift+L"], ["#overlay-key", "title", "Click, then press the keys"],
      ["#update-detail", "text", "Downloading..."], ["#update-btn", "text", "Update"], ["#update-skip-btn", "text", "Exit"],
    ];
    const got = await page.evaluate((list) => list.map(([selector, what]) => {
      const e = document.querySelector(selector);
      if (!e) return [selector, what, "(missing)"];
      let value;
      if (what === "text") value = e.textContent.trim();
      else if (what === "display") value = e.style.display;
      else if (what === "checked") value = e.checked;
      else value = e.getAttribute(what);
      return [selector, what, value];
    }), rows);
    assert.deepEqual(got, rows);
    // The acknowledgement's list, and the info overlay's two paragraphs.
    const prose = await page.evaluate(() => ({
      ack: [...document.querySelectorAll("#ack-overlay li")].map((li) => li.textContent.trim()),
      info: [...document.querySelectorAll("#info-overlay p")].map((p) => p.textContent.replace(/\s+/g, " ").trim()),
      ackLabel: (document.querySelector("#ack-replays").closest("label") || { textContent: "(no label)" }).textContent.trim(),
    }));
    assert.deepEqual(prose.ack, [
      "Your League client: the game you are in, for the live view.",
      "The accounts you play on this client, so your games match your Zobrin account.",
      "Your custom games, as the client holds them, for the split's results and Quelp.",
    ]);
    assert.deepEqual(prose.info, [
      "Your session code lets teammates watch your draft live.",
      "Share the code or use copy to get a direct link with the code included.",
    ]);
    assert.equal(prose.ackLabel, "Send replays of my custom games to the site, for highlights and casts.");
  });
});

test("the tab key skips the settings' info buttons; each says it all in its title", async () => {
  const p = await openPage(env, { store: { zobrin_connector_ack: "2026-11-replays" } });
  try {
    await p.page.locator("#settings-btn").click();
    const reached = [];
    for (let i = 0; i < 40; i += 1) {
      await p.page.keyboard.press("Tab");
      reached.push(await p.state(() => {
        const e = document.activeElement;
        return e ? (e.id || e.className || e.tagName) : "";
      }));
    }
    // The panel's own controls are reached in turn.
    for (const id of ["settings-close", "overlay-key"]) {
      assert.ok(reached.includes(id), `${id} in ${reached.join(" ")}`);
    }
    assert.deepEqual(reached.filter((name) => String(name).includes("settings-info")), []);
    const infos = await p.state(() => [...document.querySelectorAll(".settings-info")].map((e) => ({
      tab: e.tabIndex, text: e.textContent.trim(), title: e.getAttribute("title") })));
    // Four buttons: Open with League, Overlay, Hotkey (filled in later) and Send replays.
    assert.equal(infos.length, 4);
    for (const info of infos) {
      assert.equal(info.tab, -1);
      assert.equal(info.text, "i");
    }
    assert.deepEqual(infos.filter((i) => i.title).map((i) => i.title), [
      "Starts with Windows, out of sight, and comes up when the League client does. The X puts it back out of sight; Quit is on the tray icon.",
      "Draws on the game's picture. Exclusive fullscreen cannot be drawn over by anything -- use borderless or windowed.",
      "Your custom games' replays (.rofl), as the client fetches them, go to the site for the split's highlights and casts. Off, send one yourself from the game's page.",
    ]);
  } finally {
    await p.close();
  }
});
