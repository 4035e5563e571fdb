// Overlay mode (following the game's picture, saving and restoring the position, stacking and taskbar)
// and the global hotkey (recording, refusals, presses).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const OVERLAY_KEY = "zobrin_connector_overlay_key";
const ACKNOWLEDGED = { zobrin_connector_ack: "2026-11-replays" };

// The acknowledgement is given, so that nothing covers the settings panel.
function open(options = {}) {
  return openPage(env, { ...options, store: { ...ACKNOWLEDGED, ...(options.store || {}) } });
}

// The window sits at 500,400 and is 300 wide; the game window is whatever window.__game holds.
function overlaySetup() {
  window.__game = null;
  window.__bridge.handlers.game_viewport = () => window.__game;
  window.__bridge.handlers["window.outerPosition"] = () => ({ x: 500, y: 400 });
  window.__bridge.handlers["window.outerSize"] = () => ({ width: 300, height: 300 });
}

async function windowCalls(p, names) {
  const calls = await p.calls();
  return calls.filter((c) => names.includes(c.name)).map((c) => [c.name.replace("window.", ""), c.args]);
}

async function openSettings(p) {
  await p.page.click("#settings-btn");
}

test("overlay on follows the game's top-right corner every second; off puts everything back", async () => {
  const p = await open({ setup: overlaySetup });
  try {
    await p.page.evaluate(() => { window.__game = { x: 0, y: 0, width: 1920, height: 1080 }; });
    await p.clearCalls();
    await openSettings(p);
    await p.page.click("#overlay-toggle");
    await p.tick(0);
    assert.deepEqual(await windowCalls(p, ["window.setAlwaysOnTop", "window.setSkipTaskbar", "window.setPosition"]), [
      ["setAlwaysOnTop", true], ["setSkipTaskbar", true], ["setPosition", { x: 1604, y: 16 }],
    ]);
    assert.deepEqual(await p.state(() => ({
      body: document.body.classList.contains("overlay"),
      aria: document.getElementById("overlay-toggle").getAttribute("aria-checked"),
      stored: localStorage.getItem("zobrin_connector_overlay"),
    })), { body: true, aria: "true", stored: "1" });
    assert.ok((await p.calls("window.setFocus").then((c) => c.length)) >= 1, "switching on brings the window forward");

    // The game window moves: within a second the overlay follows it.
    await p.page.evaluate(() => { window.__game = { x: 1920, y: 100, width: 1280, height: 720 }; });
    await p.clearCalls();
    await p.tick(1000);
    assert.deepEqual(await windowCalls(p, ["window.setPosition"]), [["setPosition", { x: 2884, y: 116 }]]);

    await p.clearCalls();
    await p.page.click("#overlay-toggle");
    await p.tick(0);
    assert.deepEqual(await windowCalls(p, ["window.setAlwaysOnTop", "window.setSkipTaskbar", "window.setPosition"]), [
      ["setAlwaysOnTop", false], ["setSkipTaskbar", false], ["setPosition", { x: 500, y: 400 }],
    ]);
    assert.equal(await p.state(() => document.body.classList.contains("overlay")), false);
    // The follow timer runs only while on.
    await p.clearCalls();
    await p.tick(5000);
    assert.equal(await p.calls("game_viewport").then((c) => c.length), 0);
  } finally {
    await p.close();
  }
});

test("overlay placement: inset from the game's picture, rounded to whole pixels", async () => {
  const cases = [
    [{ x: 0, y: 0, width: 1920, height: 1080 }, { width: 300, height: 300 }, { x: 1604, y: 16 }],
    [{ x: -1920, y: 100, width: 1280, height: 720 }, { width: 316, height: 316 }, { x: -972, y: 116 }],
    [{ x: 10.4, y: 20.6, width: 800, height: 600 }, { width: 450, height: 450 }, { x: 344, y: 37 }],
  ];
  const p = await open({ setup: overlaySetup });
  try {
    for (const [game, size, expected] of cases) {
      await p.page.evaluate(([g, s]) => {
        window.__game = g;
        window.__bridge.handlers["window.outerSize"] = () => s;
      }, [game, size]);
      await p.clearCalls();
      await p.state(() => { overlayOn = true; return overlayFollowGame(); });
      assert.deepEqual((await p.calls("window.setPosition")).map((c) => c.args), [expected], JSON.stringify(game));
    }
  } finally {
    await p.close();
  }
});

test("overlay on with no game window leaves the window where it is until the game appears", async () => {
  const p = await open({ setup: overlaySetup, store: { zobrin_connector_overlay: "1" } });
  try {
    // Stored on: start-up applies it (on top, out of the taskbar, body translucent).
    assert.equal(await p.state(() => document.body.classList.contains("overlay")), true);
    assert.deepEqual(await windowCalls(p, ["window.setAlwaysOnTop", "window.setSkipTaskbar"]),
      [["setAlwaysOnTop", true], ["setSkipTaskbar", true]]);
    await p.tick(3000);
    assert.ok((await p.calls("game_viewport").then((c) => c.length)) >= 3);
    assert.equal(await p.calls("window.setPosition").then((c) => c.length), 0);
    // A failing look-up is the same as none.
    await p.handle("game_viewport", () => { throw "no window"; });
    await p.tick(1000);
    assert.equal(await p.calls("window.setPosition").then((c) => c.length), 0);
    await p.handle("game_viewport", () => ({ x: 0, y: 0, width: 1920, height: 1080 }));
    await p.tick(1000);
    assert.deepEqual((await p.calls("window.setPosition")).map((c) => c.args), [{ x: 1604, y: 16 }]);
    // Off: back to where it was before the overlay moved it.
    await p.clearCalls();
    await p.state(() => setOverlay(false));
    await p.tick(0);
    assert.deepEqual((await p.calls("window.setPosition")).map((c) => c.args), [{ x: 500, y: 400 }]);
    assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_overlay")), "0");
  } finally {
    await p.close();
  }
});

test("hotkey recording: a chord with modifiers binds; modifiers alone and bare keys go on; Escape restores", async () => {
  const p = await open();
  try {
    await openSettings(p);
    const key = p.page.locator("#overlay-key");
    const recording = () => key.evaluate((e) => [e.textContent, e.classList.contains("recording")]);

    await key.click();
    assert.deepEqual(await recording(), ["press keys", true]);
    await p.page.keyboard.press("Shift");
    await p.page.keyboard.press("k");
    await p.page.keyboard.press("F5");
    assert.deepEqual(await recording(), ["press keys", true], "a modifier alone or a bare key goes on recording");
    await p.page.keyboard.press("Escape");
    assert.deepEqual(await recording(), ["Ctrl+Shift+L", false]);

    await p.clearCalls();
    await key.click();
    await p.page.keyboard.down("Control");
    await p.page.keyboard.down("Shift");
    await p.page.keyboard.press("k");
    await p.page.keyboard.up("Shift");
    await p.page.keyboard.up("Control");
    await p.tick(0);
    assert.deepEqual((await p.calls()).filter((c) => c.name.startsWith("globalShortcut")).map((c) => c.name),
      ["globalShortcut.unregisterAll", "globalShortcut.register"]);
    assert.equal((await p.calls("globalShortcut.register"))[0].args[0], "CommandOrControl+Shift+K");
    assert.deepEqual(await recording(), ["Ctrl+Shift+K", false]);
    assert.deepEqual(await p.state(() => [overlayKey, localStorage.getItem("zobrin_connector_overlay_key"),
      document.getElementById("hotkey-info").style.display]),
      ["CommandOrControl+Shift+K", "CommandOrControl+Shift+K", "none"]);

    // Alt and a function key; the Meta key counts as Ctrl.
    await key.click();
    await p.page.keyboard.down("Alt");
    await p.page.keyboard.press("F8");
    await p.page.keyboard.up("Alt");
    await p.tick(0);
    assert.equal(await p.state(() => overlayKey), "Alt+F8");
    await key.click();
    await p.page.keyboard.down("Meta");
    await p.page.keyboard.down("Alt");
    await p.page.keyboard.press("j");
    await p.page.keyboard.up("Alt");
    await p.page.keyboard.up("Meta");
    await p.tick(0);
    assert.equal(await p.state(() => overlayKey), "CommandOrControl+Alt+J");
  } finally {
    await p.close();
  }
});

test("a chord another program holds: shown, named in the tooltip and the note, nothing stored", async () => {
  const refuse = () => {
    window.__bridge.handlers["globalShortcut.register"] = (args) => {
      if (args[0] === "CommandOrControl+Shift+K") throw "HotKey already registered";
    };
  };
  const p = await open({ setup: refuse, store: { [OVERLAY_KEY]: "CommandOrControl+Alt+P" } });
  try {
    assert.equal(await p.text("#overlay-key"), "Ctrl+Alt+P");
    assert.equal(await p.state(() => bindOverlayKey("CommandOrControl+Shift+K")), false);
    const shown = await p.state(() => {
      const key = document.getElementById("overlay-key");
      const note = document.getElementById("hotkey-info");
      return { text: key.textContent, title: key.title, note: note.style.display, noteTitle: note.title,
        key: overlayKey, stored: localStorage.getItem("zobrin_connector_overlay_key") };
    });
    assert.deepEqual(shown, {
      text: "Ctrl+Shift+K",
      title: "Another program already has Ctrl+Shift+K. Windows does not say which. Click and press a different combination.",
      note: "",
      noteTitle: "Another program already has Ctrl+Shift+K. Windows does not say which. Click the key and press a different combination.",
      key: "CommandOrControl+Alt+P",
      stored: "CommandOrControl+Alt+P",
    });
    // The earlier chord was let go before the attempt: no hotkey is active now.
    const calls = (await p.calls()).filter((c) => c.name.startsWith("globalShortcut")).map((c) => c.name);
    assert.deepEqual(calls.slice(-2), ["globalShortcut.unregisterAll", "globalShortcut.register"]);
    // A chord that is free clears the note again.
    assert.equal(await p.state(() => bindOverlayKey("CommandOrControl+Shift+J")), true);
    assert.deepEqual(await p.state(() => [document.getElementById("hotkey-info").style.display,
      document.getElementById("overlay-key").title]), ["none", "Click, then press the keys"]);
  } finally {
    await p.close();
  }
  // The next start registers the stored chord again.
  const next = await open({ setup: refuse, store: { [OVERLAY_KEY]: "CommandOrControl+Alt+P" } });
  try {
    assert.deepEqual((await next.calls("globalShortcut.register")).map((c) => c.args[0]), ["CommandOrControl+Alt+P"]);
  } finally {
    await next.close();
  }
});

test("without the global-shortcut facility the hotkey reads unavailable", async () => {
  const p = await open({ absent: ["globalShortcut"] });
  try {
    assert.equal(await p.text("#overlay-key"), "Ctrl+Shift+L — unavailable");
    assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_overlay_key")), null);
  } finally {
    await p.close();
  }
});

test("keyLabel shows Ctrl for the first CommandOrControl or CmdOrCtrl", async () => {
  const p = await open();
  try {
    const labels = await p.state(() => [
      "CommandOrControl+Shift+L", "CmdOrCtrl+Alt+K", "Alt+F8", "CommandOrControl+CmdOrCtrl+X",
    ].map(keyLabel));
    assert.deepEqual(labels, ["Ctrl+Shift+L", "Ctrl+Alt+K", "Alt+F8", "Ctrl+Ctrl+X"]);
  } finally {
    await p.close();
  }
});

// Keeps the press handler the page registered, so the test can fire the shortcut.
function keepHotkeyHandler() {
  window.__bridge.handlers["globalShortcut.register"] = (args) => { window.__hotkey = args[1]; };
}

test("hotkey presses: releases do nothing; overlay off surfaces; overlay on hides and shows", async () => {
  const p = await open({ setup: keepHotkeyHandler });
  try {
    const fire = (event) => p.page.evaluate((e) => window.__hotkey(e), event);
    await p.clearCalls();
    await fire({ shortcut: "CommandOrControl+Shift+L", state: "Released" });
    await p.tick(0);
    assert.deepEqual((await p.calls()).map((c) => c.name).filter((n) => n.startsWith("window.")), []);

    await fire({ shortcut: "CommandOrControl+Shift+L", state: "Pressed" });
    await p.tick(0);
    assert.deepEqual((await p.calls()).map((c) => c.name).filter((n) => n.startsWith("window.")),
      ["window.unminimize", "window.show", "window.setFocus", "window.requestUserAttention"]);

    await p.state(() => { overlayOn = true; });
    await p.clearCalls();
    await fire({ state: "Pressed" });
    await p.tick(0);
    assert.deepEqual((await p.calls()).map((c) => c.name).filter((n) => n.startsWith("window.")),
      ["window.isVisible", "window.hide"]);

    await p.handle("window.isVisible", () => false);
    await p.clearCalls();
    await fire({ state: "Pressed" });
    await p.tick(0);
    assert.deepEqual((await p.calls()).map((c) => c.name).filter((n) => n.startsWith("window.")),
      ["window.isVisible", "window.show", "window.unminimize", "window.show", "window.setFocus",
        "window.requestUserAttention"]);
  } finally {
    await p.close();
  }
});

test("hotkey events without a state are de-bounced over 300 ms", async () => {
  const p = await open({ setup: keepHotkeyHandler });
  try {
    const fire = () => p.page.evaluate(() => window.__hotkey({ shortcut: "CommandOrControl+Shift+L" }));
    await p.clearCalls();
    await fire();
    await p.tick(100);
    await fire();
    await p.tick(199);
    await fire();                  // 299 ms after the one that acted
    await p.tick(1);
    await fire();                  // 300 ms after it: acts
    await p.tick(0);
    assert.equal(await p.calls("window.setFocus").then((c) => c.length), 2);
  } finally {
    await p.close();
  }
});

// ---------- the recorder ends with its panel ----------

// What each case does after recording started, and how it gets back to the connected view's code
// panel afterwards (where the edit box is).
const RECORDER_ENDS = [
  ["the panel's close button", (p) => p.page.click("#settings-close"), async () => {}],
  ["a click on the panel's backdrop", (p) => p.page.mouse.click(5, 150), async () => {}],
  ["the window losing the focus", (p) => p.page.evaluate(() => window.dispatchEvent(new Event("blur"))),
    (p) => p.page.click("#settings-close")],
  ["the sign-in view (the prompt closes the panel)", (p) => p.page.click("#signin-prompt"),
    (p) => p.page.click("#signin-later-btn")],
  ["the update overlay covering the panel", (p) => p.state(() => showUpdateOverlay({ version: "0.3.0" })),
    (p) => p.state(() => { byId("update-overlay").style.display = "none"; showSettings(false); })],
];

test("the hotkey recorder ends with its panel, the window's focus and a view that hides it", async () => {
  for (const [name, end, backToCode] of RECORDER_ENDS) {
    const p = await open();
    try {
      await openSettings(p);
      const key = p.page.locator("#overlay-key");
      await key.click();
      assert.equal(await key.textContent(), "press keys", name);
      await end(p);
      await p.tick(0);

      // Ctrl+V in the page is a paste again, not a chord to register.
      await p.clearCalls();
      await p.page.keyboard.press("Control+v");
      await p.tick(0);
      assert.deepEqual((await p.calls("globalShortcut.register")).map((c) => c.args[0]), [], name);
      assert.deepEqual(await p.state(() => [overlayKey, localStorage.getItem("zobrin_connector_overlay_key")]),
        ["CommandOrControl+Shift+L", "CommandOrControl+Shift+L"], name);
      assert.deepEqual(await key.evaluate((e) => [e.textContent, e.classList.contains("recording")]),
        ["Ctrl+Shift+L", false], name);

      // The code's edit box gets its keys.
      await backToCode(p);
      await p.page.click("#code-edit");
      await p.page.evaluate(() => {
        window.__keys = [];
        byId("code-edit-input").addEventListener("keydown",
          (e) => window.__keys.push([e.key, e.ctrlKey, e.defaultPrevented]));
      });
      await p.page.keyboard.press("Control+v");
      await p.page.keyboard.type("q7");
      assert.deepEqual(await p.state(() => window.__keys), [["Control", true, false], ["v", true, false],
        ["q", false, false], ["7", false, false]], name);
      assert.equal(await p.page.inputValue("#code-edit-input"), "q7", name);
    } finally {
      await p.close();
    }
  }
});

test("recording goes on while the panel stays open and in view", async () => {
  const p = await open();
  try {
    await openSettings(p);
    await p.page.click("#overlay-key");
    // A click inside the panel and a sign-in found meanwhile keep the panel and the recorder.
    await p.page.click(".settings-title");
    await p.state(() => { signedIn = true; showConnectedView("Faker"); });
    await p.page.keyboard.press("Control+Shift+K");
    await p.tick(0);
    assert.deepEqual((await p.calls("globalShortcut.register")).map((c) => c.args[0]).slice(-1),
      ["CommandOrControl+Shift+K"]);
    assert.equal(await p.text("#overlay-key"), "Ctrl+Shift+K");
  } finally {
    await p.close();
  }
});

// ---------- overlay mode against a maximized window and late answers ----------

// The window as the shell keeps it: its position moves when a setPosition runs (or, while
// window.__lagging, only when the window manager gets to it: window.__settleMoves()), its size is
// the screen's while maximized; the maximize button and the resize listener as in the window tests.
function windowModelSetup() {
  window.__game = { x: 0, y: 0, width: 1920, height: 1080 };
  window.__pos = { x: 500, y: 400 };
  window.__maximized = false;
  window.__lagging = false;
  window.__moves = [];
  window.__settleMoves = () => { for (const move of window.__moves.splice(0)) window.__pos = move; };
  const h = window.__bridge.handlers;
  h.game_viewport = () => window.__game;
  h["window.outerPosition"] = () => ({ ...window.__pos });
  h["window.setPosition"] = (position) => {
    window.__moves.push({ ...position });
    if (!window.__lagging) window.__settleMoves();
  };
  h["window.outerSize"] = () => (window.__maximized ? { width: 1920, height: 1080 } : { width: 300, height: 300 });
  h["window.toggleMaximize"] = () => { window.__maximized = !window.__maximized; };
  h["window.isMaximized"] = () => window.__maximized;
  h["window.onResized"] = (handler) => { window.__resized = handler; return () => {}; };
}

async function positions(p) {
  return (await p.calls("window.setPosition")).map((c) => c.args);
}

// Maximizing by the title bar's button, or by the window manager (the resize listener reports it).
const MAXIMIZE_WAYS = [
  ["the maximize button", (p) => p.page.click("#maximize-btn")],
  ["the window's own resize", (p) => p.page.evaluate(() => {
    window.__maximized = !window.__maximized;
    window.__resized({ width: window.__maximized ? 1920 : 300, height: window.__maximized ? 1080 : 300 });
  })],
];

test("while maximized the overlay does not follow the game; it resumes on restore", async () => {
  for (const [name, toggle] of MAXIMIZE_WAYS) {
    const p = await open({ setup: windowModelSetup, store: { zobrin_connector_overlay: "1" } });
    try {
      assert.deepEqual(await positions(p), [{ x: 1604, y: 16 }], name);
      await toggle(p);
      await p.tick(0);
      assert.equal(await p.state(() => document.body.classList.contains("maximized")), true, name);
      await p.clearCalls();
      await p.tick(3000);
      assert.deepEqual(await positions(p), [], name + ": the maximized window stays");

      // Maximized while a follow step is waiting for the game's rectangle: it does not move either.
      await toggle(p);
      await p.tick(0);
      await p.hold("game_viewport");
      await p.clearCalls();
      await p.tick(1000);
      assert.equal((await p.held("game_viewport")).length, 1, name);
      await p.unhold("game_viewport");
      await toggle(p);
      await p.tick(0);
      await p.release();
      assert.deepEqual(await positions(p), [], name + ": maximized while asking");

      // Restored: within a second the window is back on the game's corner.
      await toggle(p);
      await p.tick(0);
      await p.clearCalls();
      await p.tick(1000);
      assert.deepEqual(await positions(p), [{ x: 1604, y: 16 }], name + ": restored");
    } finally {
      await p.close();
    }
  }
});

test("overlay off and on within one round trip: the position saved is the current switch's", async () => {
  // On, then off before on's position answer comes: that answer is no longer the switch's; the
  // window moved by the user afterwards is where the next off puts it.
  const p = await open({ setup: windowModelSetup });
  try {
    await p.hold("window.outerPosition");
    await p.state(() => { setOverlay(true); });
    await p.tick(0);
    assert.equal((await p.held("window.outerPosition")).length, 1);
    await p.unhold("window.outerPosition");
    await p.state(() => { setOverlay(false); });
    await p.tick(0);
    await p.release();
    assert.deepEqual(await positions(p), [], "nothing moves: the overlay is off");
    await p.state(() => { window.__pos = { x: 700, y: 600 }; });
    await p.state(() => { setOverlay(true); });
    await p.tick(0);
    await p.state(() => { setOverlay(false); });
    await p.tick(0);
    assert.deepEqual(await positions(p), [{ x: 1604, y: 16 }, { x: 700, y: 600 }]);
    assert.equal(await p.state(() => overlaySavedPosition), null);
  } finally {
    await p.close();
  }

  // Off and on again in one go, the window manager moving windows a moment after it is asked (as
  // X11 does): the position saved before the overlay first moved the window stays the one to return
  // to, not the corner the window still sits on.
  const q = await open({ setup: windowModelSetup, store: { zobrin_connector_overlay: "1" } });
  try {
    assert.deepEqual(await positions(q), [{ x: 1604, y: 16 }]);
    await q.state(() => {
      window.__lagging = true;
      setOverlay(false);
      setOverlay(true);
    });
    await q.tick(0);
    await q.state(() => window.__settleMoves());
    assert.deepEqual(await q.state(() => window.__pos), { x: 1604, y: 16 }, "on again: on the game's corner");
    await q.clearCalls();
    await q.state(() => { setOverlay(false); });
    await q.tick(0);
    assert.deepEqual(await positions(q), [{ x: 500, y: 400 }]);
    assert.equal(await q.state(() => overlayFollowTimer), null);
  } finally {
    await q.close();
  }
});

// ---------- the window comes back where the user can reach it ----------

const monitor = (x, y, width, height, workArea) => ({ name: "m", scaleFactor: 1, position: { x, y },
  size: { width, height }, workArea: workArea || { position: { x, y }, size: { width, height } } });
const FULL_HD = monitor(0, 0, 1920, 1080);

// The window is 300 by 300 at window.__at when overlay mode starts; the monitors are window.__monitors
// (the first one the primary), or the look-up fails while window.__monitorsFail.
function screensSetup(bridge, arg) {
  window.__at = arg.at;
  window.__monitors = arg.monitors;
  const h = bridge.handlers;
  h.game_viewport = () => ({ x: 0, y: 0, width: 1920, height: 1080 });
  h["window.outerPosition"] = () => window.__at;
  h["window.outerSize"] = () => ({ width: 300, height: 300 });
  h["window.availableMonitors"] = () => {
    if (arg.monitorsFail) throw "not supported on this platform";
    return window.__monitors;
  };
  h["window.primaryMonitor"] = () => window.__monitors[0];
}

test("overlay off puts a position off every monitor back inside the primary's work area", async () => {
  const second = monitor(1920, 0, 1280, 1024);
  const belowPanel = monitor(0, 0, 1920, 1080, { position: { x: 0, y: 32 }, size: { width: 1920, height: 1048 } });
  // [what, position before overlay mode, monitors, whether the look-up fails, where off puts the window]
  const cases = [
    ["right of an unplugged monitor", { x: 2500, y: 300 }, [FULL_HD], false, { x: 1620, y: 300 }],
    ["the far corner", { x: -32000, y: -32000 }, [FULL_HD], false, { x: 0, y: 0 }],
    ["below and left of the screen", { x: -900, y: 5000 }, [FULL_HD], false, { x: 0, y: 780 }],
    ["under a top panel's screen, off it", { x: -32000, y: -32000 }, [belowPanel], false, { x: 0, y: 32 }],
    ["on the screen", { x: 500, y: 400 }, [FULL_HD], false, { x: 500, y: 400 }],
    ["partly on the screen", { x: 1800, y: -100 }, [FULL_HD], false, { x: 1800, y: -100 }],
    ["on the second monitor", { x: 2500, y: 300 }, [FULL_HD, second], false, { x: 2500, y: 300 }],
    ["monitors unknown: kept", { x: 2500, y: 300 }, [FULL_HD], true, { x: 2500, y: 300 }],
  ];
  for (const [what, at, monitors, monitorsFail, expected] of cases) {
    const p = await open({ setup: screensSetup, setupArg: { at, monitors, monitorsFail } });
    try {
      await p.state(() => { setOverlay(true); });
      await p.tick(0);
      assert.deepEqual(await p.calls("window.setPosition").then((c) => c.map((x) => x.args)), [{ x: 1604, y: 16 }], what);
      await p.clearCalls();
      await p.state(() => { setOverlay(false); });
      await p.tick(0);
      assert.deepEqual(await p.calls("window.setPosition").then((c) => c.map((x) => x.args)), [expected], what);
    } finally {
      await p.close();
    }
  }
});

test("overlay on while maximized, restored, then off: the window goes back to where the user had it", async () => {
  // The window manager puts a maximized window at the screen's corner and a restored one back at 400,300.
  function maximizedSetup(bridge, arg) {
    window.__place = { x: 400, y: 300 };
    window.__pos = { ...window.__place };
    window.__maximized = false;
    window.__game = arg.game;
    const h = bridge.handlers;
    h.game_viewport = () => window.__game;
    h["window.outerPosition"] = () => ({ ...window.__pos });
    h["window.setPosition"] = (position) => { window.__pos = { ...position }; };
    h["window.outerSize"] = () => (window.__maximized ? { width: 1920, height: 1080 } : { width: 300, height: 300 });
    h["window.isMaximized"] = () => window.__maximized;
    h["window.toggleMaximize"] = () => {
      window.__maximized = !window.__maximized;
      if (window.__maximized) window.__place = { ...window.__pos };
      window.__pos = window.__maximized ? { x: 0, y: 0 } : { ...window.__place };
    };
  }
  for (const [what, game] of [["with a game window", { x: 0, y: 0, width: 1920, height: 1080 }], ["without one", null]]) {
    const p = await open({ setup: maximizedSetup, setupArg: { game } });
    try {
      await p.page.click("#maximize-btn");
      await p.tick(0);
      assert.equal(await p.state(() => document.body.classList.contains("maximized")), true, what);
      await p.state(() => { setOverlay(true); });
      await p.tick(2000);
      await p.page.click("#maximize-btn");
      await p.tick(0);
      assert.equal(await p.state(() => document.body.classList.contains("maximized")), false, what);
      await p.tick(2000);
      assert.deepEqual(await p.state(() => window.__pos), game ? { x: 1604, y: 16 } : { x: 400, y: 300 },
        what + ": restored, overlay mode rides the game");
      await p.state(() => { setOverlay(false); });
      await p.tick(0);
      assert.deepEqual(await p.state(() => window.__pos), { x: 400, y: 300 }, what + ": off, back where the user had it");
    } finally {
      await p.close();
    }
  }
});
