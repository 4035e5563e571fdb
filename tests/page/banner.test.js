// The champion banner and the live boards, from real champion-select and live-game captures, with the
// game's real static data and a fake service behind Playwright routes.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");
const { routeLeagueData, gameStateSetup, setGameState, lcu, API_BASE, BUILD_SITE_BASE } = require("./league-data.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

async function openWithData(options = {}) {
  let peers;
  const p = await openPage(env, {
    allowResourceErrors: true,
    setup: gameStateSetup,
    beforeLoad: async (context, page) => { peers = await routeLeagueData(page, options); },
  });
  p.peers = peers;
  // The static-data chains run beside start-up; give their answers a moment of real time.
  await p.page.waitForFunction(() => true);
  await settleFetches(p);
  return p;
}

// Fetches answer on real time, the page's timers on the fake clock: wait until every request has
// been answered and no new one came for a few rounds in a row (a loaded machine may take a while
// between one answer and the request that it leads to).
async function settleFetches(p) {
  let seen = -1;
  for (let quiet = 0, i = 0; quiet < 3 && i < 200; i++) {
    const busy = p.peers.pending() > 0 || seen !== p.peers.log.length;
    seen = p.peers.log.length;
    quiet = busy ? 0 : quiet + 1;
    await new Promise((resolve) => setTimeout(resolve, 60));
    await p.tick(0);
  }
}

function champSelect(name, edit) {
  const data = lcu(name);
  if (edit) edit(data);
  return { phase: "ChampSelect", champ_select_phase: data.timer ? data.timer.phase : null, data };
}

function inGame(name, edit) {
  const data = lcu(name);
  if (edit) edit(data);
  return { phase: "InProgress", champ_select_phase: null, data };
}

// The local player's pick action, still open, with the wheel on a champion: the client's hover.
function hover(championId) {
  return (data) => {
    for (const group of data.actions) {
      for (const action of group) {
        if (action.actorCellId === data.localPlayerCellId && action.type === "pick") action.championId = championId;
      }
    }
  };
}

function banner(p) {
  return p.state(() => {
    const shown = (id) => document.getElementById(id).style.display !== "none";
    const icon = document.getElementById("picked-icon").style.backgroundImage;
    return {
      shown: shown("champ-picked-banner"),
      hovering: document.getElementById("champ-picked-banner").classList.contains("hovering"),
      icon: icon.replace(/^url\("?(.*?)"?\)$/, "$1"),
      position: document.getElementById("picked-position").textContent,
      name: document.getElementById("picked-champ-name").textContent,
      runes: shown("rune-strip"),
      items: shown("item-strip"),
      build: shown("my-build"),
      enemies: shown("enemy-board"),
      idle: shown("idle-hint"),
    };
  });
}

async function settle(p, state) {
  await setGameState(p, state);
  await settleFetches(p);
  await p.tick(250);
}

test("champion select: a hover shows faded with its runes, the lock replaces it solid", async () => {
  const p = await openWithData();
  try {
    await settle(p, champSelect("cs-2024-01-12T184603.200.json"));
    assert.equal((await banner(p)).shown, false, "no champion yet: no banner");

    await settle(p, champSelect("cs-2024-01-12T184658.200.json", hover(89)));
    let b = await banner(p);
    assert.deepEqual([b.shown, b.hovering, b.name, b.position, b.runes, b.items],
      [true, true, "Leona", "SUP", true, false]);
    assert.equal(b.icon, API_BASE + "/champ_icon.php?px=32&id=89.png");
    const strip = await p.state(() => ({
      keystone: document.getElementById("rune-keystone").getAttribute("src"),
      keystoneTitle: document.getElementById("rune-keystone").title,
      perks: [...document.querySelectorAll("#rune-perks .rune-perk")].map((i) => i.title),
      subs: [...document.querySelectorAll("#rune-subs .rune-perk")].map((i) => i.title),
      sub: document.getElementById("rune-sub-style").title,
      meta: document.getElementById("rune-meta").textContent,
    }));
    // 8138 is not in this version's rune data: it is left out; the keystone is not repeated.
    assert.deepEqual(strip, {
      keystone: "http://127.0.0.1:18444/cdn/img/perk-images/Styles/Domination/Electrocute/Electrocute.png",
      keystoneTitle: "Electrocute",
      perks: ["Taste of Blood", "Treasure Hunter"],
      subs: ["Manaflow Band", "Transcendence"],
      sub: "Sorcery",
      meta: "54.2% · 120 games",
    });

    await settle(p, champSelect("cs-2024-01-12T184743.200.json"));
    b = await banner(p);
    assert.deepEqual([b.shown, b.hovering, b.name, b.runes], [true, false, "Leona", true]);
    // Hover and lock are the same champion and role: the rune statistics were asked once.
    assert.deepEqual(p.peers.requests("/?endpoint=rune_build"),
      ["/?endpoint=rune_build&champion=Leona&role=UTILITY"]);
  } finally {
    await p.close();
  }
});

test("champion select: the build link opens the champion's page, monkeyking as wukong", async () => {
  const p = await openWithData();
  try {
    // A custom game's champion select without an assigned position.
    await settle(p, champSelect("cs-custom-finalization.json", (data) => { data.myTeam[0].championId = 62; }));
    const b = await banner(p);
    assert.deepEqual([b.shown, b.name, b.position], [true, "Wukong", ""]);
    assert.deepEqual(p.peers.requests("/?endpoint=rune_build"), ["/?endpoint=rune_build&champion=Wukong"]);
    await p.page.evaluate(() => document.getElementById("picked-champ-line").click());
    await p.tick(0);
    assert.deepEqual((await p.calls("open_browser")).map((c) => c.args),
      [{ url: BUILD_SITE_BASE + "/lol/champions/wukong/build?region=kr" }]);
  } finally {
    await p.close();
  }
});

test("the rune data arriving after champion select began paints the page shown last", async () => {
  const p = await openWithData({ holdRunes: true });
  try {
    await settle(p, champSelect("cs-2024-01-12T184743.200.json"));
    assert.deepEqual(await banner(p).then((b) => [b.shown, b.name, b.runes]), [true, "Leona", false]);
    p.peers.releaseRunes();
    await settleFetches(p);
    assert.equal((await banner(p)).runes, true);
    assert.equal(await p.text("#rune-meta"), "54.2% · 120 games");
  } finally {
    await p.close();
  }
});

test("in a game: position, level and score, held items, the build and the enemies by team", async () => {
  const p = await openWithData({ builds: { Zyra: { winners: [{ id: 3157, winrate: 61.5, games: 40 }], games: 1 } } });
  try {
    await settle(p, inGame("allgamedata-ranked_00.json"));
    const b = await banner(p);
    assert.deepEqual(b, {
      shown: true, hovering: false, icon: API_BASE + "/champ_icon.php?px=32&id=143.png",
      position: "SUP  Lv 13  3/3/8", name: "Zyra", runes: false, items: true, build: true, enemies: true, idle: false,
    });
    const boards = await p.state(() => ({
      held: [...document.querySelectorAll("#item-held .item-icon")].map((i) => i.title),
      build: [...document.querySelectorAll("#build-items .item-icon")].map((i) => i.title),
      buildMeta: document.getElementById("build-meta").textContent,
      enemies: [...document.querySelectorAll("#enemy-board .enemy-row")].map((row) => [
        row.querySelector(".enemy-icon").title,
        row.querySelector(".enemy-score").textContent,
        row.querySelectorAll(".enemy-items .item-icon").length,
      ]),
    }));
    assert.equal(boards.held.length, 7);
    assert.deepEqual(boards.build, ["61.5% over 40 games"]);
    assert.equal(boards.buildMeta, "1 games");
    assert.deepEqual(boards.enemies, [
      ["Renekton", "1/7/5 · 180cs · 15", 7],
      ["Viego", "4/8/2 · 130cs · 14", 5],
      ["Graves", "5/6/4 · 230cs · 17", 6],
      ["Miss Fortune", "3/11/7 · 130cs · 14", 6],
      ["Lux", "5/7/6 · 60cs · 14", 7],
    ]);
    assert.deepEqual(p.peers.requests("/?endpoint=item_build"), ["/?endpoint=item_build&champion=Zyra"]);
  } finally {
    await p.close();
  }
});

test("in a game: an unchanged cast keeps its rows and updates the scores in place", async () => {
  const p = await openWithData();
  try {
    await settle(p, inGame("allgamedata-ranked_00.json"));
    await p.page.evaluate(() => {
      window.__rows = [...document.querySelectorAll("#enemy-board .enemy-row")];
      window.__icons = window.__rows.map((row) => row.querySelector(".enemy-icon"));
      window.__items = window.__rows.map((row) => row.querySelector(".enemy-items").firstChild);
    });
    await settle(p, inGame("allgamedata-ranked_00.json", (data) => {
      data.allPlayers[5].scores.kills = 2;
      data.allPlayers[6].items.push({ itemID: 1001, displayName: "Boots" });
    }));
    const kept = await p.state(() => {
      const rows = [...document.querySelectorAll("#enemy-board .enemy-row")];
      return {
        rows: rows.every((row, i) => row === window.__rows[i]),
        icons: rows.every((row, i) => row.querySelector(".enemy-icon") === window.__icons[i]),
        untouchedItems: rows.filter((row, i) => row.querySelector(".enemy-items").firstChild === window.__items[i]).length,
        score: rows[0].querySelector(".enemy-score").textContent,
        viegoItems: rows[1].querySelectorAll(".item-icon").length,
      };
    });
    assert.deepEqual(kept, { rows: true, icons: true, untouchedItems: 4, score: "2/7/5 · 180cs · 15", viegoItems: 6 });
    // A new cast (an enemy without items drops out) rebuilds the board.
    await settle(p, inGame("allgamedata-ranked_00.json", (data) => { data.allPlayers[7].items = []; }));
    const rebuilt = await p.state(() => {
      const rows = [...document.querySelectorAll("#enemy-board .enemy-row")];
      return { names: rows.map((r) => r.querySelector(".enemy-icon").title), fresh: rows[0] !== window.__rows[0] };
    });
    assert.deepEqual(rebuilt, { names: ["Renekton", "Viego", "Miss Fortune", "Lux"], fresh: true });
    // The build was asked once for all these answers.
    assert.equal(p.peers.requests("/?endpoint=item_build").length, 1);
  } finally {
    await p.close();
  }
});

test("in a game: the player is found by riot id, by name, and by the part before the #", async () => {
  const cases = [
    ["summoner name", (d) => {}, "Zyra"],
    ["riot id with its tag, players by name", (d) => { d.activePlayer = { riotId: "LugnutsK#NA1" }; }, "Zyra"],
    ["riot ids on both sides", (d) => {
      d.activePlayer = { riotId: "kelnex#EUW", summonerName: "" };
      for (const pl of d.allPlayers) pl.riotId = pl.summonerName + "#EUW";
    }, "Miss Fortune"],
    ["nobody matches", (d) => { d.activePlayer = { summonerName: "someone else" }; }, null],
  ];
  const p = await openWithData();
  try {
    for (const [what, edit, champion] of cases) {
      await settle(p, inGame("allgamedata-ranked_00.json", edit));
      const b = await banner(p);
      if (champion === null) {
        assert.deepEqual([b.shown, b.items, b.build], [false, false, false], what);
      } else {
        assert.deepEqual([b.shown, b.name], [true, champion], what);
      }
    }
  } finally {
    await p.close();
  }
});

test("in a game: a position in any case, a mode without positions, items without art", async () => {
  const p = await openWithData({ noArt: ["3340"] });
  try {
    await settle(p, inGame("allgamedata-ranked_00.json", (d) => { d.allPlayers[4].position = "Middle"; }));
    assert.equal((await banner(p)).position, "MID  Lv 13  3/3/8");
    // The practice tool: no position, no foes; its trinket (3340) has no art here.
    await settle(p, inGame("allgamedata-practice_02.json"));
    const b = await banner(p);
    assert.deepEqual([b.name, b.position, b.enemies, b.items], ["Kha'Zix", "Lv 18  0/0/0", false, true]);
    await settleFetches(p);
    // The frame of an item without art goes when its picture fails to load, on real time after the
    // request was seen: wait for that (or give up after a while and let the checks below fail).
    const heldItems = () => p.state(() => [...document.querySelectorAll("#item-held img")].map((i) => i.src.split("/").pop()));
    let held = await heldItems();
    for (let i = 0; i < 100 && held.includes("3340.png"); i++) {
      await new Promise((resolve) => setTimeout(resolve, 100));
      await p.tick(0);
      held = await heldItems();
    }
    assert.equal(held.length, 6);
    assert.ok(!held.includes("3340.png"), "the item without art leaves no frame");
    assert.ok(held.every((f) => /^\d+\.png$/.test(f)));
    // Held items are drawn from the current version's art.
    assert.match(await p.state(() => document.querySelector("#item-held img").src), /\/cdn\/15\.22\.1\/img\/item\//);
    // No items at all hide the strip.
    await settle(p, inGame("allgamedata-practice_00.json"));
    assert.equal((await banner(p)).items, false);
  } finally {
    await p.close();
  }
});

test("the statistics are fetched once per champion and role", async () => {
  const p = await openWithData();
  try {
    const states = [
      champSelect("cs-2024-01-12T184743.200.json"),
      champSelect("cs-2024-01-12T184803.200.json"),
      champSelect("cs-2024-01-12T220054.200.json"),   // Yasuo, no position
      champSelect("cs-2024-01-12T184815.200.json"),   // Leona again
      inGame("allgamedata-ranked_00.json"),
      inGame("allgamedata-ranked_00.json"),
      { phase: "Lobby", champ_select_phase: null, data: null },
      inGame("allgamedata-ranked_00.json"),
    ];
    for (const state of states) await settle(p, state);
    assert.deepEqual(p.peers.requests("/?endpoint="), [
      "/?endpoint=rune_build&champion=Leona&role=UTILITY",
      "/?endpoint=rune_build&champion=Yasuo",
      "/?endpoint=item_build&champion=Zyra",
    ]);
    // Leaving the game hid the build; coming back paints the cached one.
    assert.equal((await banner(p)).build, true);
  } finally {
    await p.close();
  }
});

test("without network: names as the client gives them, everything else hidden, nothing thrown", async () => {
  const p = await openWithData({ offline: true });
  try {
    await settle(p, champSelect("cs-2024-01-12T184743.200.json"));
    let b = await banner(p);
    assert.deepEqual([b.shown, b.name, b.runes], [true, "...", false]);
    assert.equal(b.icon, API_BASE + "/champ_icon.php?px=32&id=89.png", "the icon goes by the numeric id");
    await p.page.evaluate(() => document.getElementById("picked-champ-line").click());
    await settle(p, inGame("allgamedata-ranked_00.json"));
    b = await banner(p);
    assert.deepEqual([b.shown, b.name, b.build, b.enemies], [true, "Zyra", false, true]);
    assert.equal(await p.count("open_browser"), 0, "no slug, no build link");
    const enemyIcons = await p.state(() => [...document.querySelectorAll(".enemy-icon")].map((i) => i.style.backgroundImage));
    assert.deepEqual(enemyIcons, ["", "", "", "", ""]);
    // The page went on polling all along.
    assert.ok((await p.count("get_game_state")) > 5);
  } finally {
    await p.close();
  }
});

test("phases without a banner hide it with the boards and bring the idle hint back", async () => {
  const p = await openWithData();
  try {
    await settle(p, inGame("allgamedata-ranked_00.json"));
    await settle(p, { phase: "WaitingForStats", champ_select_phase: null, data: null });
    const b = await banner(p);
    assert.deepEqual([b.shown, b.items, b.build, b.enemies, b.runes, b.idle], [false, false, false, false, false, true]);
  } finally {
    await p.close();
  }
});
