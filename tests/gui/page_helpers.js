// Test-only helpers loaded ahead of each GUI test's page script.
const report = (tag, value) =>
  window.webkit.messageHandlers.zobrinTest.postMessage(tag + " " + JSON.stringify(value === undefined ? null : value));
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
