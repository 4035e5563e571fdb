// What the eye sees at 300 by 300, measured in the browser: the primary buttons stay readable on hover
// in both themes, the settings head keeps the sign-in prompt inside its account block, and the
// acknowledgement's "Got it" stays in the window whatever faces the page falls back to.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { startBrowser, openPage } = require("./support/harness.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ACKNOWLEDGED = { zobrin_connector_ack: "2026-11-replays" };
const READABLE = 4.5; // the contrast ratio of normal-size text that reads

// The contrast ratio of two opaque colours given as computed "rgb(r, g, b)" texts.
function contrast(foreground, background) {
  const luminance = (text) => {
    const [r, g, b] = text.match(/[\d.]+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

// The pointer on the element, its colour transitions run to their end.
async function hoverColours(p, selector) {
  await p.page.hover(selector);
  return p.page.locator(selector).evaluate((button) => {
    for (const fade of document.getAnimations()) if (fade instanceof CSSTransition) fade.finish();
    const style = getComputedStyle(button);
    const probe = document.createElement("i");
    probe.style.color = "var(--gold)";
    document.body.append(probe);
    const gold = getComputedStyle(probe).color;
    probe.remove();
    return { color: style.color, background: style.backgroundColor, border: style.borderTopColor, gold };
  });
}

// The primary buttons, each reached on a first run (the acknowledgement shows).
const PRIMARY_BUTTONS = [
  ["Got it", "#ack-ok", async () => {}],
  ["Sign In", "#signin-btn", (p) => p.state(() => { byId("ack-overlay").style.display = "none"; showView("view-signin"); })],
  ["Update", "#update-btn", (p) => p.state(() => showUpdateOverlay({ version: "0.3.0" }))],
];

for (const theme of ["dark", "light"]) {
  test(`hovered primary buttons keep their text readable, ${theme} theme`, async () => {
    const p = await openPage(env, { store: { zobrin_connector_theme: theme } });
    try {
      for (const [name, selector, reach] of PRIMARY_BUTTONS) {
        await reach(p);
        const hovered = await hoverColours(p, selector);
        const ratio = contrast(hovered.color, hovered.background);
        assert.ok(ratio >= READABLE, `${name}: ${hovered.color} on ${hovered.background} is ${ratio.toFixed(2)}:1`);
        // The hover did take: the border turns gold.
        assert.equal(hovered.border, hovered.gold, name);
      }
    } finally {
      await p.close();
    }
  });
}

// The boxes of an element and of its text's lines, in the window's pixels.
function boxes(selector) {
  const element = document.querySelector(selector);
  const range = document.createRange();
  range.selectNodeContents(element);
  const plain = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom });
  return { box: plain(element.getBoundingClientRect()), lines: [...range.getClientRects()].map(plain) };
}

const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

test("signed out at 300 px: the sign-in prompt stays in the account block, at most 55 % of the head", async () => {
  for (const theme of ["dark", "light"]) {
    const p = await openPage(env, { store: { ...ACKNOWLEDGED, zobrin_connector_theme: theme } });
    try {
      await p.page.click("#settings-btn");
      const head = await p.page.evaluate((source) => {
        // eslint-disable-next-line no-eval
        const b = (0, eval)("(" + source + ")");
        return { prompt: b("#signin-prompt"), block: b(".header-who"), head: b(".settings-head"),
          title: b(".settings-title").lines[0], close: b("#settings-close").box,
          shown: getComputedStyle(document.getElementById("signin-prompt")).display !== "none" };
      }, boxes.toString());
      assert.ok(head.shown, theme);
      const blockWidth = head.block.box.right - head.block.box.left;
      assert.ok(blockWidth <= 0.55 * (head.head.box.right - head.head.box.left) + 0.5, `${theme}: block ${blockWidth}px`);
      // Centred on the head wherever that keeps it clear of the title and the close button (10 px
      // apart); otherwise in the room between them.
      const centre = (b) => (b.left + b.right) / 2;
      const centredLeft = centre(head.head.box) - blockWidth / 2;
      const roomLeft = head.title.right + 10;
      const roomRight = head.close.left - 10;
      assert.ok(head.block.box.left >= roomLeft - 0.5 && head.block.box.right <= roomRight + 0.5,
        `${theme}: the block ${JSON.stringify(head.block.box)} clear of the title and the close button`);
      if (centredLeft >= roomLeft && centredLeft + blockWidth <= roomRight) {
        assert.ok(Math.abs(centre(head.block.box) - centre(head.head.box)) <= 0.5, `${theme}: the block is centred`);
      }
      assert.ok(head.prompt.lines.length > 0, theme);
      for (const line of head.prompt.lines) {
        assert.ok(inside(line, head.block.box), `${theme}: prompt line ${JSON.stringify(line)} in ${JSON.stringify(head.block.box)}`);
      }
      assert.ok(inside(head.prompt.box, head.block.box), `${theme}: the prompt's box in the block`);
    } finally {
      await p.close();
    }
  }
});

// The faces a machine without the web fonts may draw in (the tests' own fallback is the first).
const FALLBACK_FACES = [
  ["the stylesheet's fallbacks", null],
  ["a serif face", "\"DejaVu Serif\", serif"],
  ["a wide sans face", "\"DejaVu Sans\", sans-serif"],
];

test("first run at 300 by 300: Got it is in the window, on top, in every fallback face", async () => {
  for (const theme of ["dark", "light"]) {
    for (const [name, face] of FALLBACK_FACES) {
      const p = await openPage(env, { store: { zobrin_connector_theme: theme } });
      try {
        if (face) {
          await p.page.addStyleTag({ content: `:root { --font-mono: ${face}; --font-head: ${face}; --font-script: ${face}; --font-deco: ${face}; }` });
        }
        const seen = await p.page.evaluate(() => {
          const button = document.getElementById("ack-ok");
          const box = button.getBoundingClientRect();
          const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return { box: { left: box.left, top: box.top, right: box.right, bottom: box.bottom },
            onTop: top !== null && button.contains(top), width: innerWidth, height: innerHeight };
        });
        const label = `${theme}, ${name}: ${JSON.stringify(seen.box)}`;
        assert.ok(seen.box.top >= 0 && seen.box.left >= 0 && seen.box.bottom <= seen.height && seen.box.right <= seen.width, label);
        assert.ok(seen.onTop, label);
        // The acknowledgement is answered with a click where it is, nothing scrolled first.
        await p.page.mouse.click((seen.box.left + seen.box.right) / 2, (seen.box.top + seen.box.bottom) / 2);
        assert.equal(await p.state(() => [byId("ack-overlay").style.display, localStorage.getItem("zobrin_connector_ack")].join()),
          "none,2026-11-replays", label);
      } finally {
        await p.close();
      }
    }
  }
});

test("a first run's list taller than the panel scrolls, and shows that it does", async () => {
  const p = await openPage(env, {});
  try {
    await p.page.addStyleTag({ content: ":root { --font-mono: \"DejaVu Serif\", serif; }" });
    const body = () => p.page.evaluate(() => {
      const element = document.querySelector(".ack-body");
      return { scrolls: element.scrollHeight > element.clientHeight, background: getComputedStyle(element).backgroundImage };
    });
    const before = await body();
    assert.ok(before.scrolls, "the text is taller than its part of the panel");
    assert.match(before.background, /gradient/, "a shade at the edge says there is more");
    // Scrolled to its end, the privacy link is reachable in place.
    await p.page.locator(".ack-body").evaluate((e) => { e.scrollTop = e.scrollHeight; });
    const link = await p.page.locator("#ack-privacy").evaluate((e) => {
      const box = e.getBoundingClientRect();
      const top = document.elementFromPoint(box.left + 4, box.top + box.height / 2);
      return top === e;
    });
    assert.ok(link);
  } finally {
    await p.close();
  }
});
