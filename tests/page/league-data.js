// The peers behind the champion banner, as Playwright routes: the game's static-data service (the real
// static data of ../shared/fixtures/static-data, item art for the items that data knows, a 404 for the
// rest), the service's champion icons and its item and rune statistics. Routes, not servers: the page
// tests run in parallel and the page's addresses are fixed loopback ones. Every request is recorded.
"use strict";

const fs = require("node:fs");
const { fixture } = require("./support/harness.js");

const STATIC_DATA_BASE = "http://127.0.0.1:18444";
const API_BASE = "https://127.0.0.1:18440";
const BUILD_SITE_BASE = "http://127.0.0.1:18445";
const LIVE_BASE = "https://127.0.0.1:18442";

// A 1x1 PNG, gold, for every picture the peers serve.
const PNG = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mM4uWLFfwAHmgLxKh9yKAAAAABJRU5ErkJggg==",
  "base64");

function readJson(...parts) {
  return JSON.parse(fs.readFileSync(fixture(...parts), "utf8"));
}

function lcu(name) {
  return readJson("lcu", name);
}

const ITEMS = readJson("static-data", "item.json").data;

// Rune pages and item builds the fake service answers, by champion display name.
const DEFAULT_RUNE_PAGE = {
  keystone: 8112, primary: { perks: [8112, 8139, 8138, 8135] },
  sub: { style: 8200, perks: [8226, 8210] }, winrate: 54.2, games: 120,
};
const DEFAULT_BUILD = {
  winners: [
    { id: 3157, winrate: 61.5, games: 40 }, { id: 3020, winrate: 58, games: 90 },
    { id: 6655, winrate: 57.1, games: 35 }, { id: 3089, winrate: 56, games: 25 },
    { id: 3135, winrate: 55, games: 20 }, { id: 3165, winrate: 54, games: 18 },
    { id: 3116, winrate: 53, games: 12 },
  ],
  games: 320,
};

// options: offline (every request fails), holdRunes (the rune data waits for release()),
// noArt (item ids answered 404), runePages / builds (by champion name; null answers no page).
async function routeLeagueData(target, options = {}) {
  const log = [];
  let pending = 0;  // requests routed and not yet answered
  let releaseRunes;
  const runesHeld = new Promise((resolve) => { releaseRunes = resolve; });
  const noArt = new Set((options.noArt || []).map(String));

  const json = (route, body) => route.fulfill({ status: 200, contentType: "application/json",
    headers: { "Access-Control-Allow-Origin": "*" }, body: JSON.stringify(body) });
  const png = (route) => route.fulfill({ status: 200, contentType: "image/png", body: PNG });
  const missing = (route) => route.fulfill({ status: 404, contentType: "text/plain", body: "not found" });

  // Counts each request from its arrival until its answer has been handed over.
  const counted = (handler) => async (route) => {
    pending++;
    try { await handler(route); } finally { pending--; }
  };

  await target.route(STATIC_DATA_BASE + "/**", counted(async (route) => {
    const url = new URL(route.request().url());
    log.push(url.pathname);
    if (options.offline) return route.abort("connectionrefused");
    const path = url.pathname;
    if (path === "/api/versions.json") return json(route, readJson("static-data", "versions.json"));
    if (path === "/cdn/15.22.1/data/en_US/champion.json") return json(route, readJson("static-data", "champion.json"));
    if (path === "/cdn/15.22.1/data/en_US/runesReforged.json") {
      if (options.holdRunes) {
        // Held on purpose: not a request still on its way.
        pending--;
        await runesHeld;
        pending++;
      }
      return json(route, readJson("static-data", "runesReforged.json"));
    }
    if (path.startsWith("/cdn/img/")) return png(route);
    const item = /^\/cdn\/[^/]+\/img\/item\/(\d+)\.png$/.exec(path);
    if (item) return ITEMS[item[1]] && !noArt.has(item[1]) ? png(route) : missing(route);
    return missing(route);
  }));

  await target.route(API_BASE + "/**", counted((route) => {
    const url = new URL(route.request().url());
    log.push(url.pathname + url.search);
    if (options.offline) return route.abort("connectionrefused");
    if (url.pathname === "/champ_icon.php") return png(route);
    const endpoint = url.searchParams.get("endpoint");
    const champion = url.searchParams.get("champion");
    // The page sends the browser's credentials: the answer must name the page's origin.
    const headers = { "Access-Control-Allow-Origin": route.request().headers().origin || "*",
      "Access-Control-Allow-Credentials": "true" };
    const reply = (body) => route.fulfill({ status: 200, contentType: "application/json", headers,
      body: JSON.stringify(body) });
    if (endpoint === "rune_build") {
      const pages = options.runePages || {};
      const page = champion in pages ? pages[champion] : DEFAULT_RUNE_PAGE;
      return reply({ pages: page ? [page] : [] });
    }
    if (endpoint === "item_build") {
      const builds = options.builds || {};
      return reply(champion in builds ? builds[champion] : DEFAULT_BUILD);
    }
    return missing(route);
  }));

  return {
    log,
    pending: () => pending,
    releaseRunes: () => releaseRunes(),
    requests: (prefix) => log.filter((entry) => entry.startsWith(prefix)),
  };
}

// Answers get_lcu_status with success and get_game_state with whatever window.__gameState holds, so a
// test changes the client's state with setGameState and lets the poll chain carry it to the page.
function gameStateSetup() {
  window.__gameState = { phase: "None", champ_select_phase: null, data: null };
  window.__bridge.handlers.get_lcu_status = () => "connected";
  window.__bridge.handlers.get_game_state = () => JSON.parse(JSON.stringify(window.__gameState));
}

async function setGameState(p, state) {
  await p.page.evaluate((s) => { window.__gameState = s; }, state);
  // Two normal poll periods: one answer is certainly handled.
  await p.tick(450);
}

module.exports = {
  routeLeagueData, gameStateSetup, setGameState, lcu, PNG,
  STATIC_DATA_BASE, API_BASE, BUILD_SITE_BASE, LIVE_BASE, DEFAULT_RUNE_PAGE, DEFAULT_BUILD,
};
