// The screenshot run: every view, overlay and layout of the page in both themes, written as PNGs to the
// artefact folder (screenshots/) to be looked at. Nothing here compares pixels; it only checks that each
// picture was taken with the page in the state it names.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startBrowser, openPage, ARTIFACTS_DIR } = require("./support/harness.js");
const { routeLeagueData, setGameState, lcu, LIVE_BASE } = require("./league-data.js");

const OUT = path.join(ARTIFACTS_DIR, "screenshots");

// A stand-in of the live-view site's embedded page, so the maximized layout frames something.
const LIVE_PAGE = `<!DOCTYPE html><html><body style="margin:0;font:14px sans-serif;background:#1a1212;color:#ddd">
<div style="padding:24px"><h2 style="margin:0 0 12px;color:#c9a84c">Live draft</h2>
<div style="display:grid;grid-template-columns:repeat(5,1fr);gap:10px">${"<div style='height:90px;background:#2a1c1c;border-radius:6px'></div>".repeat(10)}</div>
</div></body></html>`;

// What shows through the window in overlay mode: a bright, busy game picture.
const GAME_BEHIND = `html { background: linear-gradient(120deg, #3f8f3a 0%, #d9d36a 35%, #4f8fd9 65%, #e8e8f0 100%) !important; }`;

let env;
before(async () => {
  env = await startBrowser();
  fs.mkdirSync(OUT, { recursive: true });
});
after(async () => { await env.close(); });

// Runs in the page (serialised): the client's state as in gameStateSetup, and a maximizable window.
function setup() {
  window.__gameState = { phase: "None", champ_select_phase: null, data: null };
  window.__bridge.handlers.get_lcu_status = () => "connected";
  window.__bridge.handlers.get_game_state = () => JSON.parse(JSON.stringify(window.__gameState));
  window.__bridge.handlers["window.isMaximized"] = () => window.__maximized === true;
  window.__bridge.handlers["window.toggleMaximize"] = () => { window.__maximized = !window.__maximized; };
}

async function open(theme, options = {}) {
  const acknowledged = options.acknowledged === false ? {} : { zobrin_connector_ack: "2026-11-replays" };
  let peers;
  const p = await openPage(env, {
    setup,
    store: { zobrin_connector_theme: theme, ...acknowledged },
    beforeLoad: async (context, page) => {
      peers = await routeLeagueData(page);
      await page.route(LIVE_BASE + "/**", (route) => route.fulfill({ status: 200, contentType: "text/html", body: LIVE_PAGE }));
    },
  });
  p.peers = peers;
  return p;
}

// Lets fetches (real time) and the page's timers (fake clock) settle, then waits for images to decode.
async function settle(p, ms = 300) {
  for (let i = 0; i < 5; i++) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    await p.tick(Math.floor(ms / 5));
  }
  await p.page.evaluate(() => Promise.all([...document.images].map((img) => img.decode().catch(() => {}))));
}

async function shoot(p, name, options = {}) {
  if (options.hover) {
    // The pointer on the element the picture is about, its hover colours faded in completely.
    await p.page.hover(options.hover);
    await p.page.evaluate(() => { for (const fade of document.getAnimations()) if (fade instanceof CSSTransition) fade.finish(); });
  } else {
    // The pointer rests where nothing reacts to hovering.
    await p.page.mouse.move(p.page.viewportSize().width / 2, p.page.viewportSize().height - 60);
  }
  const file = path.join(OUT, name + ".png");
  await p.page.screenshot({ path: file, omitBackground: options.transparent === true });
  assert.ok(fs.statSync(file).size > 1000, name);
  return file;
}

const linked = () => {
  linkedAccount = { game_name: "Faker", tag_line: "KR1", puuid: "p-1" };
  byId("riot-id-label").textContent = "Faker#KR1";
  byId("riot-id").style.display = "";
};

// The settings head as signed in under a display name, in the page (a name the window script defines).
const namedHead = () => {
  window.signedInName = (name) => {
    const who = byId("user-display-header");
    who.textContent = name;
    who.classList.remove("signed-out");
    setShown("signin-prompt", false);
    setShown("signout-btn", true);
  };
};

const champSelect = () => {
  const data = lcu("cs-2024-01-12T184743.200.json");
  return { phase: "ChampSelect", champ_select_phase: "BAN_PICK", data };
};
const hovered = () => {
  const data = lcu("cs-2024-01-12T184658.200.json");
  for (const group of data.actions) for (const a of group) if (a.actorCellId === data.localPlayerCellId && a.type === "pick") a.championId = 89;
  return { phase: "ChampSelect", champ_select_phase: "PLANNING", data };
};
const inGame = () => ({ phase: "InProgress", champ_select_phase: null, data: lcu("allgamedata-ranked_00.json") });

// Each view: how to reach it, and a check that the page is in that state.
const VIEWS = [
  ["signin", async (p) => p.state(() => showView("view-signin")), (s) => s.active === "view-signin"],
  ["waiting", async (p) => p.state(() => showView("view-waiting")), (s) => s.active === "view-waiting"],
  ["connected-idle", async () => {}, (s) => s.active === "view-connected"],
  ["champselect-hover", async (p) => { await p.state(linked); await setGameState(p, hovered()); }, (s) => s.banner && s.hovering],
  ["champselect-locked", async (p) => { await p.state(linked); await setGameState(p, champSelect()); }, (s) => s.banner && !s.hovering],
  ["ingame", async (p) => { await p.state(linked); await setGameState(p, inGame()); }, (s) => s.banner && s.enemies],
  ["settings-signed-out-240", async (p) => {
    await p.page.setViewportSize({ width: 240, height: 300 });
    await p.page.click("#settings-btn");
  }, (s) => s.settings],
  ["settings-long-name-260", async (p) => {
    await p.page.setViewportSize({ width: 260, height: 300 });
    await p.state(() => signedInName("Maximilianus the Magnificent"));
    await p.page.click("#settings-btn");
  }, (s) => s.settings],
  // The small window: a low one (the head stays, the cards scroll), a narrow one (the account block
  // under the title row) and a right-to-left name cut at its own end.
  ["settings-signed-out-300x220", async (p) => {
    await p.page.setViewportSize({ width: 300, height: 220 });
    await p.page.click("#settings-btn");
  }, (s) => s.settings],
  ["settings-signed-in-240x220-scrolled", async (p) => {
    await p.page.setViewportSize({ width: 240, height: 220 });
    await p.state(() => {
      signedInName("Alexandra");
    });
    await p.page.click("#settings-btn");
    await p.page.locator(".settings-cards").evaluate((e) => { e.scrollTop = e.scrollHeight; });
  }, (s) => s.settings && s.cardsScrolled],
  ["settings-right-to-left-260", async (p) => {
    await p.page.setViewportSize({ width: 260, height: 300 });
    await p.state(() => signedInName("שלום 123 עולם ומלואו"));
    await p.page.click("#settings-btn");
  }, (s) => s.settings],
  ["settings-right-to-left-300", async (p) => {
    await p.state(() => signedInName("שלום 123 עולם ומלואו"));
    await p.page.click("#settings-btn");
  }, (s) => s.settings],
  ["connected-240", async (p) => p.page.setViewportSize({ width: 240, height: 300 }), (s) => s.active === "view-connected"],
  ["riot-id-right-to-left", async (p) => p.state(() => {
    linkedAccount = { game_name: "שלום 123", tag_line: "ISR", puuid: "p-1" };
    paintRiotId(linkedAccount);
    byId("riot-id").style.display = "";
  }), (s) => s.riotId === "שלום 123#ISR"],
  ["code-longest", async (p) => {
    await p.page.click("#code-edit");
    await p.page.fill("#code-edit-input", "WWWWWWWWWWWW");
    await p.page.press("#code-edit-input", "Enter");
    await p.page.click("#code-show");
  }, (s) => s.code === "WWWWWWWWWWWW"],
  ["settings", async (p) => { await p.state(() => { byId("overlay-toggle").classList.add("on"); }); await p.page.click("#settings-btn"); },
    (s) => s.settings],
  ["acknowledgement", async () => {}, (s) => s.ack && s.ackOk, { acknowledged: false }],
  ["acknowledgement-end", async (p) => p.page.locator(".ack-body").evaluate((e) => { e.scrollTop = e.scrollHeight; }),
    (s) => s.ack && s.ackOk && s.ackScrolled, { acknowledged: false }],
  ["acknowledgement-hover", async () => {}, (s) => s.ack && s.ackOk, { acknowledged: false, hover: "#ack-ok" }],
  ["signin-hover", async (p) => p.state(() => showView("view-signin")), (s) => s.active === "view-signin",
    { hover: "#signin-btn" }],
  ["info", async (p) => p.page.click("#code-info"), (s) => s.info],
  ["update-hover", async (p) => p.state(() => showUpdateOverlay({ version: "0.3.0" })), (s) => s.update,
    { hover: "#update-btn" }],
  ["update", async (p) => p.state(() => {
    showUpdateOverlay({ version: "0.3.0" });
    showUpdateButtons(false);
    byId("update-detail").textContent = "v0.3.0 — 42%";
    byId("update-bar").style.width = "42%";
  }), (s) => s.update],
  ["overlay-over-game", async (p) => {
    await p.state(linked);
    await setGameState(p, inGame());
    await p.state(() => { overlayOn = true; return applyOverlay(); });
    await p.page.addStyleTag({ content: GAME_BEHIND });
  }, (s) => s.overlay],
  ["overlay-transparent", async (p) => {
    await p.state(linked);
    await setGameState(p, champSelect());
    await p.state(() => { overlayOn = true; return applyOverlay(); });
  }, (s) => s.overlay, { transparent: true }],
  ["maximized-no-account", async (p) => {
    await p.page.setViewportSize({ width: 1280, height: 720 });
    await p.page.click("#maximize-btn");
  }, (s) => s.maximized && !s.frame],
  ["maximized-live", async (p) => {
    await p.page.setViewportSize({ width: 1600, height: 900 });
    await p.state(linked);
    await p.page.click("#maximize-btn");
  }, (s) => s.maximized && s.frame],
];

function pageState(p) {
  return p.state(() => {
    const shown = (id) => getComputedStyle(byId(id)).display !== "none";
    return {
      active: document.querySelector(".view.active").id,
      banner: shown("champ-picked-banner"),
      hovering: byId("champ-picked-banner").classList.contains("hovering"),
      enemies: shown("enemy-board"),
      settings: shown("settings-overlay"),
      ack: shown("ack-overlay"),
      // "Got it" whole inside the window and not under anything.
      ackOk: (() => {
        const box = byId("ack-ok").getBoundingClientRect();
        const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
        return box.top >= 0 && box.bottom <= innerHeight && top !== null && byId("ack-ok").contains(top);
      })(),
      ackScrolled: document.querySelector(".ack-body").scrollTop > 0,
      cardsScrolled: document.querySelector(".settings-cards").scrollTop > 0,
      info: shown("info-overlay"),
      update: shown("update-overlay"),
      overlay: document.body.classList.contains("overlay"),
      maximized: document.body.classList.contains("maximized"),
      riotId: byId("riot-id-label").textContent,
      code: byId("code-display").textContent,
      frame: shown("live-frame") && !!byId("live-frame").getAttribute("src"),
    };
  });
}

for (const theme of ["dark", "light"]) {
  test(`screenshots of every view and layout, ${theme} theme`, async () => {
    for (const [name, reach, check, options = {}] of VIEWS) {
      const p = await open(theme, options);
      try {
        await settle(p);
        await p.state(namedHead);
        await reach(p);
        await settle(p, 600);
        const state = await pageState(p);
        assert.ok(check(state), `${name}: ${JSON.stringify(state)}`);
        assert.equal(await p.state(() => document.documentElement.getAttribute("data-theme")), theme);
        await shoot(p, `${name}-${theme}`, options);
      } finally {
        await p.close();
      }
    }
  });
}
