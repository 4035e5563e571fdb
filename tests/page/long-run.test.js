// The long run: the page answering a champion select for days in the tray. 100,000 poll answers of the
// real champion-select captures under the fake clock: the JS heap after a forced collection stays within
// a small bound, the number of live timers stays constant, and the script time of one ~10 KB answer is
// measured and printed (no timing is asserted).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { startBrowser, openPage, fixture } = require("./support/harness.js");
const { routeLeagueData } = require("./league-data.js");

let env;
before(async () => { env = await startBrowser(); });
after(async () => { await env.close(); });

const ANSWERS = Number(process.env.ZOBRIN_LONG_RUN_ANSWERS || 100000);
const CHECKPOINTS = 10;
// Heap the page may keep beyond what it held after warming up: far less than one answer per thousand polls.
const HEAP_BOUND = 512 * 1024;
const BATCH = 20;
const ACCOUNT = { puuid: "puuid-ahri", game_name: "Ahri Main", tag_line: "EUW", summoner_level: 231 };

// The champion-select series as the shell hands it over: JSON texts parsed at every answer, the way the
// bridge turns the program's answer text into the page's value.
function champSelectTexts() {
  const dir = fixture("lcu");
  return fs.readdirSync(dir).filter((f) => /^cs-.*\.json$/.test(f)).sort().map((f) => {
    const session = JSON.parse(fs.readFileSync(path.join(dir, f), "utf8"));
    const phase = session && session.timer && typeof session.timer.phase === "string" ? session.timer.phase : "";
    return JSON.stringify({ champ_select_phase: phase, data: session, phase: "ChampSelect" });
  });
}

// A client in champion select cycling through the series, an account, a relay that is up. Calls are
// counted, not kept: a list of 100,000 calls would be the test's own leak.
function longClient(bridge, arg) {
  bridge.keepCalls = false;
  window.__series = arg.series;
  window.__answered = 0;
  bridge.handlers.get_lcu_status = () => null;
  bridge.handlers.get_game_state = () => {
    const text = window.__series[window.__answered % window.__series.length];
    window.__answered += 1;
    return JSON.parse(text);
  };
  bridge.handlers.get_current_summoner = () => arg.account;
  bridge.handlers.relay_status = () => true;
  bridge.handlers.get_session = () => ({ display_name: "Ahri" });
}

async function heapAfterCollection(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  await cdp.send("HeapProfiler.collectGarbage");
  return (await cdp.send("Runtime.getHeapUsage")).usedSize;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

test("100,000 champion-select answers: heap and live timers stay flat", async (t) => {
  const series = champSelectTexts();
  const p = await openPage(env, {
    store: { zobrin_connector_ack: "2026-11-replays", zobrin_connector_replays: "1" },
    setup: longClient,
    setupArg: { series, account: ACCOUNT },
    beforeLoad: async (context, page) => { await routeLeagueData(page); },
  });
  try {
    const cdp = await p.context.newCDPSession(p.page);
    // Warm up: the static data arrives, the account is found and linked, every timer is armed.
    await p.tick(60000);
    const warmed = await p.state(() => window.__answered);
    assert.ok(warmed > 500, "the poll chain runs at the champion-select cadence");
    const baseHeap = await heapAfterCollection(cdp);
    const baseTimers = await p.liveTimers();
    const step = Math.ceil(ANSWERS / CHECKPOINTS);
    const heaps = [];
    const timers = [];
    const started = Date.now();
    while ((await p.state(() => window.__answered)) - warmed < ANSWERS) {
      // 100 ms per answer in champion select.
      await p.tick(step * 100);
      heaps.push(await heapAfterCollection(cdp));
      timers.push(await p.liveTimers());
    }
    const answered = (await p.state(() => window.__answered)) - warmed;
    t.diagnostic(`answers ${answered} in ${Date.now() - started} ms; heap after warm-up ${baseHeap} B, ` +
      `at the checkpoints ${heaps.map((h) => h - baseHeap).join(" ")} B beyond it; live timers ${baseTimers}, ` +
      `then ${timers.join(" ")}`);
    assert.ok(answered >= ANSWERS);
    // Every answer was pushed: the page did not fall behind or stop.
    assert.ok((await p.count("relay_send")) >= answered);
    for (const heap of heaps) assert.ok(heap - baseHeap < HEAP_BOUND, `heap grew by ${heap - baseHeap} B`);
    assert.deepEqual([...new Set(timers)], [baseTimers]);
  } finally {
    await p.close();
  }
});

// Median script time of one answer, from the bridge's parse of its text to the end of its handling: the
// phase label, the banner and the relay message (whose argument the stand-in copies, as the shell's
// bridge writes it out). Measured with the browser's own clock, beside the fake one.
async function measureAnswers(series, rounds) {
  const p = await openPage(env, {
    store: { zobrin_connector_ack: "2026-11-replays" },
    setup: longClient,
    setupArg: { series, account: ACCOUNT },
    realClock: true,
    beforeLoad: async (context, page) => { await routeLeagueData(page); },
  });
  try {
    await p.tick(10000);
    // The measuring clock is the browser's own: it moves while the fake clock stands still.
    const [real, fake] = await p.state(() => {
      const realStart = window.__realNow();
      const fakeStart = performance.now();
      let sum = 0;
      for (let i = 0; i < 2e6; i += 1) sum += i % 7;
      return [window.__realNow() - realStart, performance.now() - fakeStart + (sum < 0 ? 1 : 0)];
    });
    assert.ok(real > 0 && fake === 0, `real ${real} ms, fake ${fake} ms`);
    const sentBefore = await p.count("relay_send");
    // The browser's clock counts in steps of 0.1 ms: each sample is the mean of a batch of answers.
    const times = await p.page.evaluate(async ([n, batch]) => {
      const spent = [];
      for (let i = 0; i < n; i += batch) {
        const begin = window.__realNow();
        for (let j = 0; j < batch; j += 1) await checkGameState();
        spent.push((window.__realNow() - begin) / batch);
      }
      return spent;
    }, [rounds, BATCH]);
    // Each measured answer was handled in full: it reached the relay.
    assert.ok((await p.count("relay_send")) - sentBefore >= rounds);
    const sorted = [...times].sort((x, y) => x - y);
    return { median: median(times), p90: sorted[Math.floor(sorted.length * 0.9)] };
  } finally {
    await p.close();
  }
}

test("the script time of one champion-select answer, printed", async (t) => {
  const captures = champSelectTexts();
  // The same captures grown to 10 KB of answer text by one member the page passes on untouched.
  const tenKb = captures.map((text) => {
    const answer = JSON.parse(text);
    answer.data.padding = "";
    const room = 10 * 1024 - JSON.stringify(answer).length;
    answer.data.padding = "x".repeat(Math.max(0, room));
    return JSON.stringify(answer);
  });
  for (const [name, series] of [["the real captures", captures], ["10 KB answers", tenKb]]) {
    const sizes = series.map((text) => text.length);
    const { median: mid, p90 } = await measureAnswers(series, 4000);
    t.diagnostic(`${name} (${Math.min(...sizes)}-${Math.max(...sizes)} B of JSON): median ${mid.toFixed(3)} ms, ` +
      `90th percentile ${p90.toFixed(3)} ms of script time per answer (means of batches of ${BATCH})`);
  }
});
