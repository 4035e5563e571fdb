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

// ---------- the settings panel in a small window ----------

// Opens the settings panel signed out (null) or signed in under a display name.
async function openSettings(name) {
  const session = name === null ? null : { display_name: name, email: "a@b.c" };
  const p = await openPage(env, {
    store: ACKNOWLEDGED,
    setup: (bridge, s) => { bridge.handlers.get_session = () => s; },
    setupArg: session,
  });
  await p.page.click("#settings-btn");
  return p;
}

// In the page: the panel's head and its cards, with the cards' scrolling box (the nearest ancestor of
// the last card that scrolls) scrolled to the given end.
function panelBoxes(end) {
  const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, bottom: r.bottom }; };
  const cards = [...document.querySelectorAll(".settings-card")];
  let scroller = cards[cards.length - 1].parentElement;
  while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
  if (scroller) scroller.scrollTop = end === "bottom" ? scroller.scrollHeight : 0;
  const close = byId("settings-close").getBoundingClientRect();
  const onTop = document.elementFromPoint(close.left + close.width / 2, close.top + close.height / 2);
  return {
    window: { left: 0, right: innerWidth, top: 0, bottom: innerHeight },
    head: box(document.querySelector(".settings-head")),
    title: box(document.querySelector(".settings-title")),
    close: box(byId("settings-close")),
    closeOnTop: onTop !== null && byId("settings-close").contains(onTop),
    who: [...document.querySelectorAll(".header-who > *")].filter((e) => getComputedStyle(e).display !== "none").map(box),
    scroller: scroller ? box(scroller) : null,
    scrolls: scroller !== null && scroller.scrollHeight > scroller.clientHeight,
    first: box(cards[0]),
    last: box(cards[cards.length - 1]),
  };
}

const within = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

test("the settings head stays in the window and the cards scroll, down to 220 px high", async () => {
  const sizes = [[300, 300], [300, 260], [300, 220], [260, 220], [240, 220], [240, 300]];
  for (const [what, name] of [["signed out", null], ["signed in", "Alexandra"]]) {
    const p = await openSettings(name);
    try {
      for (const [width, height] of sizes) {
        await p.page.setViewportSize({ width, height });
        const at = `${what} at ${width} by ${height}`;
        const top = await p.page.evaluate(panelBoxes, "top");
        for (const [part, b] of [["the head", top.head], ["the title", top.title], ["the close button", top.close], ...top.who.map((w) => ["the account block", w])]) {
          assert.ok(within(b, top.window), `${at}: ${part} ${JSON.stringify(b)} in the window`);
        }
        assert.ok(top.closeOnTop, `${at}: the close button takes clicks`);
        assert.ok(top.first.top >= top.head.bottom, `${at}: the first card under the head`);
        for (const w of top.who) assert.ok(top.first.top >= w.bottom, `${at}: the first card under the account block`);
        if (width === 300 && height === 300) assert.ok(!top.scrolls, `${at}: at the size of start the whole panel shows`);
        const bottom = await p.page.evaluate(panelBoxes, "bottom");
        assert.ok(within(bottom.head, bottom.window), `${at}: the head stays when the cards scroll`);
        assert.ok(within(bottom.last, bottom.window), `${at}: the last card ${JSON.stringify(bottom.last)} is reached`);
        assert.ok(bottom.last.top >= bottom.head.bottom, `${at}: the last card clear of the head`);
      }
      await p.page.click("#settings-close");
      assert.equal(await p.page.locator("#settings-overlay").evaluate((e) => e.style.display), "none", what);
    } finally {
      await p.close();
    }
  }
});

test("signed out, \"Not signed in\" reads whole from 240 px wide up, clear of the title and the close button", async () => {
  const p = await openSettings(null);
  try {
    for (const width of [400, 340, 300, 280, 260, 240]) {
      await p.page.setViewportSize({ width, height: 300 });
      const b = await p.state(() => {
        const e = byId("user-display-header");
        const range = document.createRange();
        range.selectNodeContents(e);
        const plain = (r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom });
        return { text: e.textContent, cut: e.scrollWidth > e.clientWidth,
          box: plain(e.getBoundingClientRect()), lines: [...range.getClientRects()].map(plain),
          size: parseFloat(getComputedStyle(e).fontSize) };
      });
      const at = `at ${width} px`;
      assert.equal(b.text, "Not signed in", at);
      assert.ok(!b.cut, `${at}: not cut ${JSON.stringify(b)}`);
      // Across: the type's line boxes stand above and below a line height of 1.
      for (const line of b.lines) {
        assert.ok(line.left >= b.box.left - 0.5 && line.right <= b.box.right + 0.5, `${at}: ${JSON.stringify(line)} inside ${JSON.stringify(b.box)}`);
      }
      assert.ok(b.size >= 12, `${at}: ${b.size} px type still reads`);
    }
  } finally {
    await p.close();
  }
});

test("a display name is cut at its own end: a right-to-left name on the left, a left-to-right one on the right", async () => {
  // [what, name, its direction]
  const names = [
    ["a Hebrew name", "שלום 123 עולם ומלואו של כל הארץ כולה", "rtl"],
    ["an Arabic name", "محمد الأول من الشرق والغرب والشمال", "rtl"],
    ["a Latin name", "Maximilianus the Magnificent of All", "ltr"],
  ];
  for (const [what, name, direction] of names) {
    const p = await openSettings(name);
    try {
      for (const width of [300, 260, 240]) {
        await p.page.setViewportSize({ width, height: 300 });
        const b = await p.state(() => {
          const e = byId("user-display-header");
          const style = getComputedStyle(e);
          const inner = e.getBoundingClientRect();
          const clip = { left: inner.left + parseFloat(style.paddingLeft), right: inner.right - parseFloat(style.paddingRight) };
          const text = e.firstChild;
          const range = document.createRange();
          range.setStart(text, 0);
          range.setEnd(text, 1);
          const first = range.getBoundingClientRect();
          range.selectNodeContents(e);
          const all = range.getBoundingClientRect();
          return { direction: style.direction, cut: e.scrollWidth > e.clientWidth, clip,
            first: { left: first.left, right: first.right }, all: { left: all.left, right: all.right } };
        });
        const at = `${what} at ${width} px`;
        assert.ok(b.cut, `${at}: long enough to be cut`);
        assert.equal(b.direction, direction, at);
        assert.ok(b.first.left >= b.clip.left - 0.5 && b.first.right <= b.clip.right + 0.5,
          `${at}: the first letter ${JSON.stringify(b.first)} is shown ${JSON.stringify(b.clip)}`);
        if (direction === "rtl") assert.ok(b.all.left < b.clip.left, `${at}: the cut is on the left`);
        else assert.ok(b.all.right > b.clip.right, `${at}: the cut is on the right`);
      }
    } finally {
      await p.close();
    }
  }
});

test("the settings' controls end at one line inside their cards, down to 240 px", async () => {
  const p = await openSettings(null);
  try {
    for (const width of [300, 260, 250, 240]) {
      await p.page.setViewportSize({ width, height: 300 });
      const rows = await p.state(() => [...document.querySelectorAll(".settings-card")].map((card) => {
        const style = getComputedStyle(card);
        const c = card.getBoundingClientRect();
        const control = card.querySelector(".settings-row").lastElementChild;
        const label = card.querySelector(".settings-label").getBoundingClientRect();
        const r = control.getBoundingClientRect();
        return { id: control.id, right: r.right, left: r.left, labelRight: label.right,
          inner: c.right - parseFloat(style.borderRightWidth) - parseFloat(style.paddingRight) };
      }));
      const at = `at ${width} px`;
      for (const row of rows) {
        assert.ok(Math.abs(row.right - rows[0].inner) <= 0.5, `${at}: ${row.id} ends at the cards' inner edge ${JSON.stringify(row)}`);
        assert.ok(row.labelRight <= row.left, `${at}: ${row.id}'s label ends before it`);
      }
    }
  } finally {
    await p.close();
  }
});

test("the wordmark keeps clear of the gear and the window buttons down to 240 px", async () => {
  const p = await openPage(env, { store: ACKNOWLEDGED });
  try {
    for (const width of [400, 300, 280, 270, 260, 250, 240]) {
      await p.page.setViewportSize({ width, height: 300 });
      const b = await p.state(() => {
        const r = (s) => document.querySelector(s).getBoundingClientRect();
        return { logo: r(".logo-text"), version: r("#version-label"), gear: r("#settings-btn"), minimize: r("#minimize-btn"),
          size: parseFloat(getComputedStyle(document.querySelector(".logo-text")).fontSize) };
      });
      const at = `at ${width} px: ${JSON.stringify(b)}`;
      assert.ok(b.logo.left >= b.gear.right + 4, `${at}: clear of the gear`);
      assert.ok(b.logo.right + 4 <= b.minimize.left, `${at}: clear of the minimise button`);
      assert.ok(b.version.left >= b.gear.right && b.version.right <= b.minimize.left, `${at}: the version between them`);
      assert.ok(b.size >= 16, at);
    }
  } finally {
    await p.close();
  }
});
