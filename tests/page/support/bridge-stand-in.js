// The stand-in bridge, run in the page before its script: a window.connector of the shell's shape
// that records every call (name, arguments, fake-clock time) and answers from the test's handlers.
// Also counts the page's live timers and catches unhandled rejections.
"use strict";

module.exports = function installStandIn(options) {
  if (window !== window.top) return;
  const bridge = {
    calls: [],
    counts: {},
    keepCalls: true,
    handlers: {},
    unhandled: [],
    timers: new Set(),
    // Held answers: the calls of a held name are answered at once (as of the moment asked) but
    // delivered only when released, in any order. holding maps a name to the number of calls still
    // to hold (Infinity until unhold); held lists the waiting calls ({id, name, args, time}).
    holding: {},
    held: [],
    heldCount: 0,
  };
  window.__bridge = bridge;

  // Live timers: armed and not yet fired or cleared. Wraps whatever timer functions the page sees
  // (the fake clock's when it is installed).
  const realSetTimeout = window.setTimeout;
  const realClearTimeout = window.clearTimeout;
  const realSetInterval = window.setInterval;
  const realClearInterval = window.clearInterval;
  window.setTimeout = function (fn, ms, ...rest) {
    const id = realSetTimeout.call(window, (...a) => {
      bridge.timers.delete(id);
      if (typeof fn === "function") fn(...a);
    }, ms, ...rest);
    bridge.timers.add(id);
    return id;
  };
  window.clearTimeout = function (id) {
    bridge.timers.delete(id);
    return realClearTimeout.call(window, id);
  };
  window.setInterval = function (fn, ms, ...rest) {
    const id = realSetInterval.call(window, fn, ms, ...rest);
    bridge.timers.add(id);
    return id;
  };
  window.clearInterval = function (id) {
    bridge.timers.delete(id);
    return realClearInterval.call(window, id);
  };

  window.addEventListener("unhandledrejection", (event) => {
    bridge.unhandled.push(String(event.reason && event.reason.stack ? event.reason.stack : event.reason));
  });

  // One 1920 by 1080 screen without panels, as the shell reports a monitor (physical pixels).
  const screen = { name: "Stand-in", scaleFactor: 1, position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 },
    workArea: { position: { x: 0, y: 0 }, size: { width: 1920, height: 1080 } } };
  const defaults = {
    get_session: () => null,
    get_lcu_status: () => { throw "League client not found"; },
    get_game_state: () => ({ phase: "None", detail: null }),
    get_current_summoner: () => { throw "League client not found"; },
    relay_status: () => false,
    relay_last_error: () => null,
    league_covers_us: () => false,
    "window.isVisible": () => true,
    "window.isMinimized": () => false,
    "window.isMaximized": () => false,
    "window.outerPosition": () => ({ x: 0, y: 0 }),
    "window.outerSize": () => ({ width: 300, height: 300 }),
    "window.availableMonitors": () => [screen],
    "window.primaryMonitor": () => screen,
    "window.onResized": () => () => {},
    "app.getVersion": () => "0.2.53",
    "updater.check": () => null,
  };

  function copy(value) {
    if (value === undefined) return undefined;
    const text = JSON.stringify(value);
    return text === undefined ? null : JSON.parse(text);
  }

  // Every answer is a promise; a handler's throw or rejection becomes a rejection with a text.
  function answer(name, args) {
    const call = { name, args: copy(args), time: Date.now() };
    bridge.counts[name] = (bridge.counts[name] || 0) + 1;
    if (bridge.keepCalls) bridge.calls.push(call);
    const handler = bridge.handlers[name] || defaults[name];
    const outcome = new Promise((resolve, reject) => {
      const fail = (error) => reject(typeof error === "string" ? error : String(error));
      try {
        Promise.resolve(handler ? handler(args, call) : null).then(resolve, fail);
      } catch (error) {
        fail(error);
      }
    });
    return bridge.holding[name] > 0 ? holdAnswer(call, outcome) : outcome;
  }

  function holdAnswer(call, outcome) {
    bridge.holding[call.name] -= 1;
    outcome.catch(() => {}); // a failure waits for its release like an answer
    return new Promise((resolve, reject) => {
      bridge.heldCount += 1;
      bridge.held.push({ id: bridge.heldCount, name: call.name, args: call.args, time: call.time,
        deliver: () => outcome.then(resolve, reject) });
    });
  }

  // Holds the next `count` calls of a name (all of them without a count, until unhold).
  bridge.hold = (name, count) => { bridge.holding[name] = count === undefined ? Infinity : count; };
  bridge.unhold = (name) => { delete bridge.holding[name]; };
  // Delivers the held answers with these ids, in the order given; without ids, all, oldest first.
  bridge.release = (...ids) => {
    const order = ids.length > 0 ? ids : bridge.held.map((h) => h.id);
    for (const id of order) {
      const index = bridge.held.findIndex((h) => h.id === id);
      if (index < 0) throw new Error("no held answer " + id);
      const [entry] = bridge.held.splice(index, 1);
      entry.deliver();
    }
  };

  const op = (name) => (...args) => answer(name, args.length === 0 ? undefined : args.length === 1 ? args[0] : args);
  const windowOps = ["show", "hide", "close", "minimize", "unminimize", "toggleMaximize", "setFocus",
    "requestUserAttention", "isVisible", "isMinimized", "isMaximized", "outerPosition", "outerSize", "availableMonitors", "primaryMonitor",
    "setPosition", "setAlwaysOnTop", "setSkipTaskbar", "onResized"];
  const connector = {
    invoke: (name, args) => answer(name, args === undefined ? {} : args),
    window: Object.fromEntries(windowOps.map((n) => [n, op("window." + n)])),
    app: { getVersion: op("app.getVersion") },
    updater: { check: op("updater.check") },
    globalShortcut: { register: op("globalShortcut.register"), unregisterAll: op("globalShortcut.unregisterAll") },
    autostart: { enable: op("autostart.enable"), disable: op("autostart.disable"), isEnabled: op("autostart.isEnabled") },
  };
  for (const facility of (options && options.absent) || []) delete connector[facility];
  window.connector = connector;

  const store = (options && options.store) || {};
  window.localStorage.clear();
  for (const [key, value] of Object.entries(store)) window.localStorage.setItem(key, value);
};
