// Settings: each stored setting's reading rule, read once at start-up; the theme against the operating
// system's colour scheme and its change without a restart; Open with League with and without the
// start-up facility.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACK = { zobrin_connector_ack: "2026-11-replays" };

function signedInAs(bridge, arg) {
  if (arg && arg.signedIn) bridge.handlers.get_session = () => ({ display_name: "Ahri" });
}

// What the page made of its settings, in memory and on screen.
async function readBack(p) {
  return p.state(() => ({
    theme: connectorTheme,
    requireCode,
    codeRowShown: document.getElementById("code-main").style.display !== "none",
    gateSwitch: document.getElementById("require-code-toggle").getAttribute("aria-checked"),
    replaysOn,
    replaysSwitch: document.getElementById("replays-toggle").getAttribute("aria-checked"),
    ackShown: document.getElementById("ack-overlay").style.display === "flex",
    ackTicked: document.getElementById("ack-replays").checked,
    openWithLeague,
    leagueSwitch: document.getElementById("open-with-league-toggle").getAttribute("aria-checked"),
    overlayOn,
    overlaySwitch: document.getElementById("overlay-toggle").getAttribute("aria-checked"),
    overlayKey,
    keyButton: document.getElementById("overlay-key").textContent,
    store: { ...localStorage },
  }));
}

// Switches the system's colour scheme and waits for the page to hear of it: the change event reaches the
// media query lists in the order they were made, so the page's own (made at start-up) has run when ours does.
async function setScheme(p, scheme) {
  await p.page.evaluate((want) => {
    const query = window.matchMedia("(prefers-color-scheme: light)");
    window.__schemeHeard = query.matches === (want === "light");
    if (window.__schemeHeard) return;
    const heard = () => { window.__schemeHeard = true; query.removeEventListener("change", heard); };
    query.addEventListener("change", heard);
  }, scheme);
  await p.page.emulateMedia({ colorScheme: scheme });
  await p.page.waitForFunction(() => window.__schemeHeard, null, { polling: 10 });
}

test("each stored setting is read by its rule", async () => {
  // Each case: what the store holds, whether the user is signed in, and the part of readBack that
  // follows (the store itself only when the case says so).
  const cases = [
    { store: { ...ACK, zobrin_connector_theme: "" }, expect: { theme: "system" } },
    { store: { ...ACK, zobrin_connector_theme: "light" }, expect: { theme: "light" } },
    // An unknown choice is kept as it was stored (it paints dark, see the theme test).
    { store: { ...ACK, zobrin_connector_theme: "Light" }, expect: { theme: "Light" } },
    // The gate: on unless exactly "false", and only when signed in does the stored "false" count.
    { store: { ...ACK, zobrin_connector_require_code: "false" }, signedIn: true,
      expect: { requireCode: false, codeRowShown: false, gateSwitch: "false" } },
    { store: { ...ACK, zobrin_connector_require_code: "False" }, signedIn: true,
      expect: { requireCode: true, codeRowShown: true, gateSwitch: "true" } },
    { store: { ...ACK, zobrin_connector_require_code: "0" }, signedIn: true, expect: { requireCode: true } },
    { store: { ...ACK, zobrin_connector_require_code: "" }, signedIn: true, expect: { requireCode: true } },
    // Signed out forces the gate on in memory; the store keeps the user's choice.
    { store: { ...ACK, zobrin_connector_require_code: "false" },
      expect: { requireCode: true, gateSwitch: "true",
        store: { ...ACK, zobrin_connector_require_code: "false", zobrin_connector_overlay_key: "CommandOrControl+Shift+L" } } },
    // Replays: on only for "1", and only once the acknowledgement of this version was given.
    { store: { ...ACK, zobrin_connector_replays: "1" }, expect: { replaysOn: true, replaysSwitch: "true", ackShown: false } },
    { store: { ...ACK, zobrin_connector_replays: "true" }, expect: { replaysOn: false, replaysSwitch: "false" } },
    { store: { ...ACK, zobrin_connector_replays: "0" }, expect: { replaysOn: false } },
    // An older acknowledgement is asked again: replays held off in memory, the stored "1" left alone.
    { store: { zobrin_connector_ack: "2026-01-first", zobrin_connector_replays: "1" },
      expect: { replaysOn: false, replaysSwitch: "false", ackShown: true, ackTicked: true,
        store: { zobrin_connector_ack: "2026-01-first", zobrin_connector_replays: "1",
          zobrin_connector_overlay_key: "CommandOrControl+Shift+L" } } },
    // The box is ticked unless the stored replays value is "0".
    { store: { zobrin_connector_replays: "0" }, expect: { ackShown: true, ackTicked: false } },
    { store: { zobrin_connector_replays: "no" }, expect: { ackShown: true, ackTicked: true } },
    { store: { ...ACK, zobrin_connector_open_with_league: "1" }, expect: { openWithLeague: true, leagueSwitch: "true" } },
    { store: { ...ACK, zobrin_connector_open_with_league: "true" }, expect: { openWithLeague: false, leagueSwitch: "false" } },
    { store: { ...ACK, zobrin_connector_overlay: "1" }, expect: { overlayOn: true, overlaySwitch: "true" } },
    { store: { ...ACK, zobrin_connector_overlay: "on" }, expect: { overlayOn: false, overlaySwitch: "false" } },
    { store: { ...ACK, zobrin_connector_overlay_key: "" }, expect: { overlayKey: "CommandOrControl+Shift+L", keyButton: "Ctrl+Shift+L" } },
    { store: { ...ACK, zobrin_connector_overlay_key: "Alt+Shift+K" }, expect: { overlayKey: "Alt+Shift+K", keyButton: "Alt+Shift+K" } },
  ];
  for (const c of cases) {
    const p = await openPage(env, { store: c.store, setup: signedInAs, setupArg: { signedIn: !!c.signedIn } });
    try {
      const got = await readBack(p);
      const picked = Object.fromEntries(Object.keys(c.expect).map((k) => [k, got[k]]));
      assert.deepEqual(picked, c.expect, JSON.stringify(c.store));
    } finally {
      await p.close();
    }
  }
});

test("a stored Open with League applies at start-up: the close hides and the start-up entry is written", async () => {
  const p = await openPage(env, { store: { ...ACK, zobrin_connector_open_with_league: "1" } });
  try {
    assert.deepEqual((await p.calls("set_close_hides")).map((c) => c.args), [{ on: true }]);
    assert.deepEqual([await p.count("autostart.enable"), await p.count("autostart.disable")], [1, 0]);
  } finally {
    await p.close();
  }
});

test("settings are read once: later changes to the store do not move the page", async () => {
  const p = await openPage(env, { store: { ...ACK }, colorScheme: "dark" });
  try {
    // Someone else writes the store after start-up.
    await p.state(() => {
      localStorage.setItem("zobrin_connector_theme", "light");
      localStorage.setItem("zobrin_connector_replays", "1");
      localStorage.setItem("zobrin_connector_open_with_league", "1");
    });
    // The system's scheme change repaints from the choice in memory, "system".
    await setScheme(p, "light");
    await setScheme(p, "dark");
    assert.equal(await p.state(() => document.documentElement.getAttribute("data-theme")), "dark");
    // The switches flip what the page holds, not what the store says.
    await p.page.locator("#settings-btn").click();
    await p.page.locator("#replays-toggle").click();
    await p.page.locator("#open-with-league-toggle").click();
    await p.tick(0);
    assert.deepEqual(await p.state(() => [replaysOn, openWithLeague,
      localStorage.getItem("zobrin_connector_replays"), localStorage.getItem("zobrin_connector_open_with_league")]),
    [true, true, "1", "1"]);
    await p.page.locator("#replays-toggle").click();
    await p.page.locator("#open-with-league-toggle").click();
    await p.tick(0);
    assert.deepEqual(await p.state(() => [localStorage.getItem("zobrin_connector_replays"),
      localStorage.getItem("zobrin_connector_open_with_league")]), ["0", "0"]);
  } finally {
    await p.close();
  }
});

async function themeState(p) {
  return p.state(() => ({
    dataTheme: document.documentElement.getAttribute("data-theme"),
    active: [...document.querySelectorAll("[data-theme-opt].active")].map((e) => e.getAttribute("data-theme-opt")),
    pill: document.getElementById("theme-pill").style.transform,
    stored: localStorage.getItem("zobrin_connector_theme"),
  }));
}

test("the theme against the system's colour scheme", async () => {
  // Each case: the stored choice, the scheme the system reports, and what the page paints.
  const cases = [
    { stored: null, scheme: "dark", dataTheme: "dark", active: ["system"], pill: "translateX(0px)" },
    { stored: null, scheme: "light", dataTheme: "light", active: ["system"], pill: "translateX(0px)" },
    { stored: "system", scheme: "light", dataTheme: "light", active: ["system"], pill: "translateX(0px)" },
    { stored: "dark", scheme: "light", dataTheme: "dark", active: ["dark"], pill: "translateX(26px)" },
    { stored: "light", scheme: "dark", dataTheme: "light", active: ["light"], pill: "translateX(52px)" },
    // Anything else paints dark, marks no option and leaves the marker at the first place.
    { stored: "sepia", scheme: "light", dataTheme: "dark", active: [], pill: "translateX(0px)" },
    { stored: "Light", scheme: "light", dataTheme: "dark", active: [], pill: "translateX(0px)" },
  ];
  for (const c of cases) {
    const store = c.stored === null ? { ...ACK } : { ...ACK, zobrin_connector_theme: c.stored };
    const p = await openPage(env, { store, colorScheme: c.scheme });
    try {
      assert.deepEqual(await themeState(p),
        { dataTheme: c.dataTheme, active: c.active, pill: c.pill, stored: c.stored }, JSON.stringify(c));
    } finally {
      await p.close();
    }
  }
});

test("the system's scheme changing: a system choice follows at once, a fixed one stays", async () => {
  // Each case: the stored choice, then the themes painted as the system goes light, dark, light.
  const cases = [
    { stored: "system", painted: ["light", "dark", "light"] },
    { stored: "dark", painted: ["dark", "dark", "dark"] },
    { stored: "light", painted: ["light", "light", "light"] },
  ];
  for (const c of cases) {
    const p = await openPage(env, { store: { ...ACK, zobrin_connector_theme: c.stored }, colorScheme: "dark" });
    try {
      const painted = [];
      for (const scheme of ["light", "dark", "light"]) {
        await setScheme(p, scheme);
        painted.push(await p.state(() => document.documentElement.getAttribute("data-theme")));
      }
      assert.deepEqual(painted, c.painted, c.stored);
      assert.equal(await p.state(() => localStorage.getItem("zobrin_connector_theme")), c.stored);
    } finally {
      await p.close();
    }
  }
});

test("the theme switch: a click on an option or its icon chooses and stores it; elsewhere does nothing", async () => {
  const p = await openPage(env, { store: { ...ACK }, colorScheme: "light" });
  try {
    await p.page.locator("#settings-btn").click();
    // On the icon inside the option.
    await p.page.locator('[data-theme-opt="dark"] svg').click();
    assert.deepEqual(await themeState(p), { dataTheme: "dark", active: ["dark"], pill: "translateX(26px)", stored: "dark" });
    // A fixed choice no longer follows the system.
    await setScheme(p, "dark");
    await setScheme(p, "light");
    assert.equal((await themeState(p)).dataTheme, "dark");
    await p.page.locator('[data-theme-opt="light"]').click();
    assert.deepEqual(await themeState(p), { dataTheme: "light", active: ["light"], pill: "translateX(52px)", stored: "light" });
    // Back to the system: stored as the choice, painted as the system is now.
    await p.page.locator('[data-theme-opt="system"]').click();
    await setScheme(p, "dark");
    assert.deepEqual(await themeState(p), { dataTheme: "dark", active: ["system"], pill: "translateX(0px)", stored: "system" });
    // The switch itself, outside every option: nothing changes.
    await p.page.locator("#theme-switch").dispatchEvent("click");
    await p.page.locator("#theme-pill").dispatchEvent("click");
    assert.deepEqual(await themeState(p), { dataTheme: "dark", active: ["system"], pill: "translateX(0px)", stored: "system" });
  } finally {
    await p.close();
  }
});

// The start-up entry's calls, in order, from set_close_hides on.
async function leagueCalls(p) {
  return (await p.calls()).filter((c) => c.name === "set_close_hides" || c.name.startsWith("autostart.")
    || c.name.startsWith("plugin:autostart|")).map((c) => (c.name === "set_close_hides" ? `close_hides ${c.args.on}` : c.name));
}

test("Open with League: the start-up facility, or the platform's commands when it is absent", async () => {
  // Each case: the facility absent or not, the stored setting, what start-up calls, and what two
  // clicks of the switch call after it.
  const cases = [
    { absent: [], stored: "0", start: ["close_hides false", "autostart.disable"],
      clicks: ["close_hides true", "autostart.enable", "close_hides false", "autostart.disable"] },
    { absent: ["autostart"], stored: "0", start: ["close_hides false", "plugin:autostart|disable"],
      clicks: ["close_hides true", "plugin:autostart|enable", "close_hides false", "plugin:autostart|disable"] },
    { absent: ["autostart"], stored: "1", start: ["close_hides true", "plugin:autostart|enable"],
      clicks: ["close_hides false", "plugin:autostart|disable", "close_hides true", "plugin:autostart|enable"] },
  ];
  for (const c of cases) {
    const p = await openPage(env, { store: { ...ACK, zobrin_connector_open_with_league: c.stored }, absent: c.absent });
    try {
      assert.deepEqual(await leagueCalls(p), c.start, JSON.stringify(c));
      await p.clearCalls();
      await p.page.locator("#settings-btn").click();
      const switched = [];
      for (let i = 0; i < 2; i += 1) {
        await p.page.locator("#open-with-league-toggle").click();
        await p.tick(0);
        switched.push(await p.state(() => [document.getElementById("open-with-league-toggle").getAttribute("aria-checked"),
          localStorage.getItem("zobrin_connector_open_with_league")]));
      }
      assert.deepEqual(await leagueCalls(p), c.clicks, JSON.stringify(c));
      const first = c.stored === "1" ? ["false", "0"] : ["true", "1"];
      const second = c.stored === "1" ? ["true", "1"] : ["false", "0"];
      assert.deepEqual(switched, [first, second]);
    } finally {
      await p.close();
    }
  }
});

test("Open with League: every failure is ignored, the next step still runs and the switch shows the choice", async () => {
  const cases = [
    { absent: [], names: ["set_close_hides", "autostart.enable", "autostart.disable"] },
    { absent: ["autostart"], names: ["set_close_hides", "plugin:autostart|enable", "plugin:autostart|disable"] },
  ];
  for (const c of cases) {
    const p = await openPage(env, {
      store: { ...ACK },
      absent: c.absent,
      setup: (bridge, names) => {
        for (const name of names) bridge.handlers[name] = () => { throw `${name} refused`; };
      },
      setupArg: c.names,
    });
    try {
      await p.page.locator("#settings-btn").click();
      await p.page.locator("#open-with-league-toggle").click();
      await p.tick(0);
      // The close rule failed, and the entry was still written.
      assert.deepEqual((await leagueCalls(p)).slice(-2), ["close_hides true", c.names[1]]);
      assert.deepEqual(await p.state(() => [openWithLeague,
        document.getElementById("open-with-league-toggle").classList.contains("on"),
        localStorage.getItem("zobrin_connector_open_with_league")]), [true, true, "1"]);
    } finally {
      // close() fails on any unhandled rejection or page fault.
      await p.close();
    }
  }
});
