// The page-test harness: Debian's Chromium through playwright-core, the assembled page served from
// loopback, the stand-in bridge injected before the page's script, and Playwright's fake clock.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");
const installStandIn = require("./bridge-stand-in.js");

const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
  "--disable-component-update", "--disable-sync", "--no-first-run"];
const START_TIME = Date.UTC(2026, 0, 15, 12, 0, 0);

const SOURCE_DIR = path.resolve(__dirname, "../../..");
const PAGE_DIR = process.env.ZOBRIN_PAGE_DIR || path.join(SOURCE_DIR, "build/tests/ui");
const FIXTURES_DIR = process.env.ZOBRIN_FIXTURES_DIR || path.resolve(SOURCE_DIR, "../shared/fixtures");
const ARTIFACTS_DIR = process.env.ZOBRIN_ARTIFACTS_DIR || path.join(SOURCE_DIR, "build/tests/page-artifacts");

// Serves the assembled page on an ephemeral loopback port.
function servePage() {
  const types = { ".html": "text/html; charset=utf-8", ".css": "text/css" };
  const server = http.createServer((request, response) => {
    const name = request.url === "/" ? "index.html" : path.basename(new URL(request.url, "http://x").pathname);
    const file = path.join(PAGE_DIR, name);
    if (!fs.existsSync(file)) {
      response.writeHead(404);
      response.end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => resolve({ server, url: `http://127.0.0.1:${server.address().port}/index.html` }));
  });
}

// One browser and one page server per test file.
async function startBrowser() {
  if (!fs.existsSync(path.join(PAGE_DIR, "index.html"))) {
    throw new Error(`no assembled page in ${PAGE_DIR}: build the target zobrin_ui_loopback`);
  }
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_FLAGS });
  const { server, url } = await servePage();
  return {
    browser,
    url,
    async close() {
      await browser.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Opens the page in a fresh context (fresh storage) with the stand-in bridge.
// options: store (settings), absent (facility names), colorScheme, setup (function(bridge, arg), or a
// list of them, run in the page before its script, to install handlers; it sees only what it is
// given), setupArg, permissions, time, realClock (window.__realNow is then the browser's own
// performance.now, for measuring script time under the fake clock), beforeLoad (async (context, page)
// => {}, awaited just before the page loads, e.g. to route the page's web requests).
async function openPage(env, options = {}) {
  const context = await env.browser.newContext({
    colorScheme: options.colorScheme || "dark",
    viewport: { width: 300, height: 300 },
    permissions: options.permissions || ["clipboard-read", "clipboard-write"],
  });
  // Nothing leaves loopback: the page's web-font requests get an empty answer.
  await context.route("**/*", (route) => {
    const host = new URL(route.request().url()).hostname;
    if (host === "127.0.0.1") return route.continue();
    return route.fulfill({ status: 200, contentType: "text/css", body: "" });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push("pageerror: " + error.message));
  page.on("console", (message) => {
    // A failed web request is logged by the browser itself; the page's own requests fail silently by
    // design, so tests that care about requests check them through routes.
    if (message.type() === "error" && !message.text().startsWith("Failed to load resource")) {
      errors.push("console: " + message.text());
    }
  });
  // A real clock for measuring script time, taken before the fake clock replaces performance.now.
  if (options.realClock) {
    await context.addInitScript(() => { window.__realNow = performance.now.bind(performance); });
  }
  // The clock stands still at the start time; only tick() moves it. The installed clock runs on
  // in real time until pauseAt stops it, so it starts well before: on a loaded machine a second
  // could pass in between, and pausing at a time already gone fails.
  const start = options.time || START_TIME;
  await page.clock.install({ time: start - 3600 * 1000 });
  await page.clock.pauseAt(start);
  await page.addInitScript(installStandIn, { store: options.store || {}, absent: options.absent || [] });
  // One function or a list, run in order with the same argument.
  for (const setup of [].concat(options.setup || [])) {
    await page.addInitScript(({ source, arg }) => {
      // eslint-disable-next-line no-eval
      if (window === window.top) (0, eval)("(" + source + ")")(window.__bridge, arg);
    }, { source: setup.toString(), arg: options.setupArg === undefined ? null : options.setupArg });
  }
  if (options.beforeLoad) await options.beforeLoad(context, page);
  await page.goto(env.url);
  // Let start-up's microtask and the first answers settle without moving the clock.
  await page.clock.runFor(0);

  return {
    page,
    context,
    errors,
    // Advances the fake clock, running every timer and the promises between them.
    tick: (ms) => page.clock.runFor(ms),
    calls: (name) => page.evaluate((n) => window.__bridge.calls.filter((c) => !n || c.name === n), name || null),
    clearCalls: () => page.evaluate(() => { window.__bridge.calls = []; }),
    count: (name) => page.evaluate((n) => window.__bridge.counts[n] || 0, name),
    handle: (name, fn, arg) => page.evaluate(([n, src, a]) => {
      // eslint-disable-next-line no-eval
      window.__bridge.handlers[n] = (0, eval)("(" + src + ")").bind(null, a);
    }, [name, fn.toString(), arg === undefined ? null : arg]),
    text: (selector) => page.locator(selector).textContent(),
    shown: (selector) => page.locator(selector).evaluate((e) => e.style.display !== "none"),
    state: (expression) => page.evaluate(expression),
    // Held answers (see the stand-in): hold(name, count), unhold(name), held(name) lists the waiting
    // calls ({id, name, args, time}), release(...ids) delivers them and lets the page handle them.
    hold: (name, count) => page.evaluate(([n, c]) => window.__bridge.hold(n, c === null ? undefined : c), [name, count === undefined ? null : count]),
    unhold: (name) => page.evaluate((n) => window.__bridge.unhold(n), name),
    held: (name) => page.evaluate((n) => window.__bridge.held.filter((h) => !n || h.name === n)
      .map(({ id, name: callName, args, time }) => ({ id, name: callName, args, time })), name || null),
    async release(...ids) {
      await page.evaluate((list) => window.__bridge.release(...list), ids);
      await page.clock.runFor(0);
    },
    liveTimers: () => page.evaluate(() => window.__bridge.timers.size),
    unhandled: () => page.evaluate(() => window.__bridge.unhandled),
    async screenshot(name) {
      fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
      const file = path.join(ARTIFACTS_DIR, name + ".png");
      await page.screenshot({ path: file });
      return file;
    },
    // Closes the context; fails when the page faulted or left a rejection unhandled.
    async close() {
      const unhandled = await page.evaluate(() => window.__bridge.unhandled).catch(() => []);
      await context.close();
      const problems = errors.concat(unhandled.map((u) => "unhandled rejection: " + u));
      if (problems.length > 0) throw new Error("the page reported:\n" + problems.join("\n"));
    },
  };
}

function fixture(...parts) {
  return path.join(FIXTURES_DIR, ...parts);
}

module.exports = { startBrowser, openPage, fixture, START_TIME, FIXTURES_DIR, ARTIFACTS_DIR };
