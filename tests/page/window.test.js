// The title bar's window buttons, the maximized layout with the framed live-view page, the layout's
// scale and the bottom inset.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");
const { LIVE_BASE } = require("./league-data.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACKNOWLEDGED = { zobrin_connector_ack: "2026-11-replays" };

// The window's maximized state is window.__maximized, flipped by toggleMaximize; the resize
// listener the page installs is kept as window.__resized.
function windowSetup() {
  window.__maximized = false;
  window.__bridge.handlers["window.toggleMaximize"] = () => { window.__maximized = !window.__maximized; };
  window.__bridge.handlers["window.isMaximized"] = () => window.__maximized;
  window.__bridge.handlers["window.onResized"] = (handler) => { window.__resized = handler; return () => {}; };
}

// The framed live-view page, served by a route; every load of it is counted.
async function open(options = {}) {
  const frames = [];
  const p = await openPage(env, {
    setup: windowSetup,
    store: { ...ACKNOWLEDGED, ...(options.store || {}) },
    beforeLoad: async (context, page) => {
      await page.route(LIVE_BASE + "/**", (route) => {
        frames.push(route.request().url());
        return route.fulfill({ status: 200, contentType: "text/html", body: "<body>live view</body>" });
      });
    },
  });
  p.frames = frames;
  return p;
}

// A known account and its code, as linking and the code panel leave them.
function linkAccount(p, requireCodeOn) {
  return p.page.evaluate((on) => {
    linkedAccount = { game_name: "Faker", tag_line: "KR1", puuid: "p-1" };
    requireCode = on;
    sessionCode = "ABC234";
  }, requireCodeOn);
}

function layout(p) {
  return p.state(() => ({
    maximized: document.body.classList.contains("maximized"),
    title: document.getElementById("maximize-btn").title,
    src: document.getElementById("live-frame").getAttribute("src"),
    frame: document.getElementById("live-frame").style.display,
    empty: document.getElementById("live-pane-empty").style.display,
    pane: getComputedStyle(document.getElementById("live-pane")).display,
    app: getComputedStyle(document.getElementById("app")).display,
  }));
}

async function waitForFrames(p, n) {
  for (let i = 0; i < 50 && p.frames.length < n; i++) await new Promise((r) => setTimeout(r, 40));
}

test("close and minimize ask the window", async () => {
  const p = await open();
  try {
    await p.page.click("#minimize-btn");
    await p.page.click("#close-btn");
    await p.tick(0);
    assert.deepEqual((await p.calls()).map((c) => c.name).filter((n) => ["window.minimize", "window.close"].includes(n)),
      ["window.minimize", "window.close"]);
  } finally {
    await p.close();
  }
});

test("maximize without an account shows the link text; restore brings the small view back", async () => {
  const p = await open();
  try {
    await p.page.click("#maximize-btn");
    await p.tick(0);
    assert.deepEqual(await layout(p), {
      maximized: true, title: "Restore", src: null, frame: "none", empty: "block", pane: "block", app: "none",
    });
    assert.equal(await p.text("#live-pane-empty"), "Link an account to see the draft here.");
    await p.page.click("#maximize-btn");
    await p.tick(0);
    const small = await layout(p);
    assert.deepEqual([small.maximized, small.title, small.pane, small.app], [false, "Maximize", "none", "flex"]);
  } finally {
    await p.close();
  }
});

test("a refused maximize reads Maximize unavailable and keeps the small layout", async () => {
  for (const refused of ["window.toggleMaximize", "window.isMaximized"]) {
    const p = await open();
    try {
      await p.handle(refused, () => { throw "not allowed: plugin:window|toggle_maximize"; });
      await p.page.click("#maximize-btn");
      await p.tick(0);
      const l = await layout(p);
      assert.deepEqual([l.maximized, l.title, l.src], [false, "Maximize unavailable", null], refused);
    } finally {
      await p.close();
    }
  }
});

test("the frame's address: the watch link with its code, embed and theme; no reload when unchanged", async () => {
  const p = await open();
  try {
    await linkAccount(p, true);
    await p.page.click("#maximize-btn");
    await p.tick(0);
    let l = await layout(p);
    assert.equal(l.src, LIVE_BASE + "/Faker-KR1?code=ABC234&embed=1&theme=system");
    assert.deepEqual([l.frame, l.empty], ["", "none"]);
    await waitForFrames(p, 1);
    // Asked again (the resize listener, a repeated call): the frame keeps its page.
    await p.state(() => { setMaximized(true); setMaximized(true); });
    await p.tick(0);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(p.frames.length, 1);
    // Restore: the address is removed, so the framed page stops.
    await p.page.click("#maximize-btn");
    await p.tick(0);
    l = await layout(p);
    assert.equal(l.src, null);
    assert.equal(await p.page.frames()[1].url(), "about:blank");

    // The code not required: the watch link and "?".
    await linkAccount(p, false);
    await p.page.click("#maximize-btn");
    await p.tick(0);
    assert.equal((await layout(p)).src, LIVE_BASE + "/Faker-KR1?embed=1&theme=system");
    await waitForFrames(p, 2);
    assert.equal(p.frames.length, 2, "maximizing again after a restore loads the page again");
  } finally {
    await p.close();
  }
});

test("a theme change while maximized reloads the frame once with the new theme", async () => {
  const p = await open({ store: { zobrin_connector_theme: "dark" } });
  try {
    await linkAccount(p, true);
    await p.page.click("#maximize-btn");
    await p.tick(0);
    await waitForFrames(p, 1);
    assert.equal((await layout(p)).src, LIVE_BASE + "/Faker-KR1?code=ABC234&embed=1&theme=dark");
    await p.page.click("#settings-btn");
    await p.page.click('[data-theme-opt="light"]');
    await p.tick(0);
    await waitForFrames(p, 2);
    await new Promise((r) => setTimeout(r, 200));
    assert.deepEqual(p.frames, [
      LIVE_BASE + "/Faker-KR1?code=ABC234&embed=1&theme=dark",
      LIVE_BASE + "/Faker-KR1?code=ABC234&embed=1&theme=light",
    ]);
    // In the small window a theme change loads nothing.
    await p.page.click("#settings-close");
    await p.page.click("#maximize-btn");
    await p.tick(0);
    await p.page.click("#settings-btn");
    await p.page.click('[data-theme-opt="system"]');
    await p.tick(0);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(p.frames.length, 2);
    assert.equal((await layout(p)).src, null);
  } finally {
    await p.close();
  }
});

test("the window's own resizes lead: dragging out of maximized brings the small view back", async () => {
  const p = await open();
  try {
    await p.page.evaluate(() => { window.__maximized = true; window.__resized({ width: 1920, height: 1080 }); });
    await p.tick(0);
    assert.deepEqual(await layout(p).then((l) => [l.maximized, l.empty]), [true, "block"]);
    await p.page.evaluate(() => { window.__maximized = false; window.__resized({ width: 300, height: 300 }); });
    await p.tick(0);
    assert.equal((await layout(p)).maximized, false);
    // A failing query is ignored.
    await p.handle("window.isMaximized", () => { throw "gone"; });
    await p.page.evaluate(() => window.__resized({ width: 800, height: 600 }));
    await p.tick(0);
    assert.equal((await layout(p)).maximized, false);
  } finally {
    await p.close();
  }
});

test("the maximized scale follows the window's width between 1 and 2.2", async () => {
  const p = await open();
  try {
    await p.page.click("#maximize-btn");
    await p.tick(0);
    for (const [width, size] of [[1280, 16], [1920, 16], [2880, 24], [3840, 32], [5000, 35.2]]) {
      await p.page.setViewportSize({ width, height: 800 });
      // The resize event comes with a later rendering update, on real time.
      const fontSize = () => p.state(() => parseFloat(document.documentElement.style.fontSize));
      for (let i = 0; i < 60 && (await fontSize()) !== size; i++) {
        await new Promise((r) => setTimeout(r, 50));
        await p.tick(16);
      }
      // Written as "35.20px"; the style reads it back in its shortest form.
      assert.equal(await fontSize(), size, String(width));
    }
    await p.page.click("#maximize-btn");
    await p.tick(0);
    assert.equal(await p.state(() => document.documentElement.style.fontSize), "", "cleared in the small window");
  } finally {
    await p.close();
  }
});

test("the bottom inset is the height the code panel and status bar take, plus 6", async () => {
  const p = await open();
  try {
    await p.tick(0);
    await p.state(() => fitLivePane());
    const measured = await p.state(() => {
      const tops = ["session-code", "bottom-bar"].map((id) => document.getElementById(id))
        .filter((e) => getComputedStyle(e).display !== "none").map((e) => e.getBoundingClientRect().top);
      return { inset: document.documentElement.style.getPropertyValue("--pane-bottom"),
        expected: Math.round(innerHeight - Math.min(...tops)) + 6,
        padding: getComputedStyle(document.getElementById("app")).paddingBottom };
    });
    assert.equal(measured.inset, measured.expected + "px");
    assert.equal(measured.padding, measured.expected + "px", "the small view keeps the same inset");
    // Nothing shown at the bottom: only the gap.
    await p.state(() => {
      document.getElementById("session-code").style.display = "none";
      document.getElementById("bottom-bar").style.display = "none";
      fitLivePane();
    });
    assert.equal(await p.state(() => document.documentElement.style.getPropertyValue("--pane-bottom")), "6px");
  } finally {
    await p.close();
  }
});
