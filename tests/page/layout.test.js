// What the eye sees, measured: boxes that must not run into each other (the settings head, the code
// row, the enemy rows), names that read in their own direction, and a Riot ID without a tag line.
// Geometry from getBoundingClientRect in the fallback faces (the web fonts never load in tests).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");
const { routeLeagueData, gameStateSetup, setGameState, lcu, LIVE_BASE } = require("./league-data.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACKNOWLEDGED = { zobrin_connector_ack: "2026-11-replays" };

// In the page: the boxes of the settings head's parts, and of the rendered text of the account block.
function headBoxes() {
  const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
  const textBox = (e) => { const range = document.createRange(); range.selectNodeContents(e); return box(range); };
  const panel = document.querySelector(".settings-panel");
  const who = [...document.querySelectorAll(".header-who > *")].filter((e) => getComputedStyle(e).display !== "none");
  return {
    panel: box(panel),
    title: textBox(document.querySelector(".settings-title")),
    close: box(document.getElementById("settings-close")),
    who: who.map((e) => ({ id: e.id, box: box(e),
      // Text that does not cut itself (no ellipsis) must stay inside its own box.
      text: getComputedStyle(e).overflow === "hidden" ? box(e) : textBox(e) })),
  };
}

const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

test("the settings head's account block keeps clear of the title and the close button down to 240 px", async () => {
  const accounts = [
    ["signed out", null],
    ["a 9-letter name", "Alexandra"],
    ["a long name", "Maximilianus the Magnificent"],
    ["a name without spaces", "WWWWWWWWWWWWWWWWWWWWWWWW"],
  ];
  for (const [what, name] of accounts) {
    const session = name === null ? null : { display_name: name, email: "a@b.c" };
    const p = await openPage(env, {
      store: ACKNOWLEDGED,
      setup: (bridge, s) => { bridge.handlers.get_session = () => s; },
      setupArg: session,
    });
    try {
      await p.page.click("#settings-btn");
      for (const width of [300, 260, 240]) {
        await p.page.setViewportSize({ width, height: 300 });
        const b = await p.state(headBoxes);
        const at = `${what} at ${width} px`;
        assert.ok(b.who.length >= 2, at + ": the name and its button are shown");
        for (const part of b.who) {
          for (const [other, rect] of [["the title", b.title], ["the close button", b.close]]) {
            assert.ok(!overlaps(part.box, rect), `${at}: ${part.id} runs into ${other} ${JSON.stringify([part.box, rect])}`);
            assert.ok(!overlaps(part.text, rect), `${at}: ${part.id}'s text runs into ${other}`);
          }
          assert.ok(part.text.left >= b.panel.left && part.text.right <= b.panel.right, `${at}: ${part.id} inside the panel`);
        }
      }
    } finally {
      await p.close();
    }
  }
});

// A client with this account, connected at load.
function accountSetup(bridge, account) {
  bridge.handlers.get_lcu_status = () => "connected";
  bridge.handlers.get_current_summoner = () => account;
  bridge.handlers.link_account = () => null;
}

test("a right-to-left Riot ID reads name, then #, then tag", async () => {
  const p = await openPage(env, {
    store: ACKNOWLEDGED, setup: accountSetup,
    setupArg: { puuid: "p-1", game_name: "שלום 123", tag_line: "ISR", summoner_level: 30 },
  });
  try {
    await p.tick(500);
    assert.equal(await p.text("#riot-id-label"), "שלום 123#ISR");
    // Each character's place on screen, in the order of the text.
    const chars = await p.state(() => {
      const out = [];
      const walker = document.createTreeWalker(byId("riot-id-label"), NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        for (let i = 0; i < node.length; i++) {
          const range = document.createRange();
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const r = range.getBoundingClientRect();
          out.push({ c: node.data[i], left: r.left, right: r.right });
        }
      }
      return out;
    });
    const hash = chars.find((c) => c.c === "#");
    const name = chars.slice(0, chars.indexOf(hash)).filter((c) => c.c !== " ");
    const tag = chars.slice(chars.indexOf(hash) + 1);
    for (const c of name) assert.ok(c.right <= hash.left + 0.5, `"${c.c}" of the name left of the #: ${JSON.stringify(chars)}`);
    for (const c of tag) assert.ok(c.left >= hash.right - 0.5, `"${c.c}" of the tag right of the #`);
    // Within the name, the Hebrew word reads right to left and the number after it stands to its left.
    const word = name.filter((c) => /[א-ת]/.test(c.c));
    for (let i = 1; i < word.length; i++) assert.ok(word[i].right <= word[i - 1].left + 0.5, "the word runs right to left");
    const digits = name.filter((c) => /\d/.test(c.c));
    assert.ok(digits.every((d) => d.right <= word[word.length - 1].left + 0.5), "the number is the name's far end");
  } finally {
    await p.close();
  }
});

test("a Riot ID without a tag line shows and links the name alone", async () => {
  // [what, tag_line as the client gives it ("absent": no member), label, the watch link's path]
  const cases = [
    ["a tag line", "EUW", "Ann#EUW", "/Ann-EUW"],
    ["no tag line", "absent", "Ann", "/Ann"],
    ["an empty tag line", "", "Ann", "/Ann"],
    ["a null tag line", null, "Ann", "/Ann"],
  ];
  for (const [what, tag, label, linkPath] of cases) {
    const account = { puuid: "p-1", game_name: "Ann", summoner_level: 30 };
    if (tag !== "absent") account.tag_line = tag;
    const p = await openPage(env, { store: ACKNOWLEDGED, setup: accountSetup, setupArg: account });
    try {
      await p.tick(500);
      assert.equal(await p.text("#riot-id-label"), label, what);
      await p.page.click("#code-copy");
      await p.tick(0);
      const copied = await p.page.evaluate(() => navigator.clipboard.readText());
      const code = await p.state(() => sessionCode);
      assert.equal(copied, LIVE_BASE + linkPath + "?code=" + code, what);
    } finally {
      await p.close();
    }
  }
});

test("each enemy row is drawn whole inside the middle area", async () => {
  const p = await openPage(env, {
    store: ACKNOWLEDGED, setup: gameStateSetup,
    beforeLoad: async (context, page) => { await routeLeagueData(page); },
  });
  try {
    await p.state(() => { linkedAccount = { game_name: "Faker", tag_line: "KR1", puuid: "p-1" }; });
    await setGameState(p, { phase: "InProgress", champ_select_phase: null, data: lcu("allgamedata-ranked_00.json") });
    for (const width of [300, 260]) {
      await p.page.setViewportSize({ width, height: 300 });
      const boxes = await p.state(() => {
        const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, width: r.width }; };
        const middle = byId("connector-middle");
        // The middle area scrolls, and WebKitGTK draws a scrolling box as a layer of whole pixels,
        // clientWidth wide from its left edge: a row is drawn whole only inside that box rounded
        // inward to whole pixels.
        const style = getComputedStyle(middle);
        const left = middle.getBoundingClientRect().left + parseFloat(style.borderLeftWidth);
        const area = { left: Math.ceil(left), right: Math.floor(left + middle.clientWidth) };
        return { area, banner: box(byId("champ-picked-banner")), rows: [...document.querySelectorAll(".enemy-row")].map(box) };
      });
      assert.ok(boxes.rows.length > 0, "the board has rows");
      for (const row of boxes.rows) {
        assert.ok(row.left >= boxes.area.left && row.right <= boxes.area.right,
          `at ${width} px a row ${JSON.stringify(row)} lies inside the area ${JSON.stringify(boxes.area)}`);
      }
    }
  } finally {
    await p.close();
  }
});

test("the longest code the edit takes stays inside its row, clear of the i", async () => {
  const p = await openPage(env, { store: ACKNOWLEDGED });
  try {
    for (const width of [300, 260]) {
      await p.page.setViewportSize({ width, height: 300 });
      for (const code of ["WWWWWWWWWWWW", "MMMMMMMMMMMM", "ABCD", "A2B3C4"]) {
        await p.page.click("#code-edit");
        await p.page.fill("#code-edit-input", code);
        await p.page.press("#code-edit-input", "Enter");
        if (!(await p.state(() => codeVisible))) await p.page.click("#code-show");
        await p.tick(0);
        const b = await p.state(() => {
          const box = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
          const display = byId("code-display");
          const range = document.createRange();
          range.selectNodeContents(display);
          return { shown: display.textContent, text: box(range.getBoundingClientRect()),
            clip: box(display.getBoundingClientRect()), info: box(byId("code-info").getBoundingClientRect()),
            row: box(document.querySelector(".code-row").getBoundingClientRect()) };
        });
        const at = `${code} at ${width} px`;
        assert.equal(b.shown, code, at);
        assert.ok(b.text.right <= b.info.left, `${at}: the code ends before the i ${JSON.stringify(b)}`);
        assert.ok(b.text.right <= b.clip.right + 0.5, `${at}: the code is not cut off`);
        assert.ok(b.text.left >= b.row.left && b.text.top >= b.row.top && b.text.bottom <= b.row.bottom + 0.5, at);
      }
    }
  } finally {
    await p.close();
  }
});
