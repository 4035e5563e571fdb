// Test-only helpers loaded ahead of each GUI test's page script (both inside one function scope).
const report = (tag, value) =>
  window.webkit.messageHandlers.zobrinTest.postMessage(tag + " " + JSON.stringify(value === undefined ? null : value));
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
// Replaces the page with a fixed test layout, so that what the tests look at does not
// depend on the product page: a 28 px title bar (drag region, #1c1b19) whose right 60 px
// are a no-drag group with a button, and nothing painted below it.
function testLayout() {
  document.head.innerHTML = `<style>
    html, body { margin: 0; height: 100%; background: transparent; }
    #bar { display: flex; height: 28px; background: #1c1b19; --app-region: drag; }
    #bar .grow { flex: 1; }
    #bar .controls { width: 60px; --app-region: no-drag; }
    #bar button { width: 100%; height: 28px; border: 0; background: #1c1b19; }
  </style>`;
  document.body.innerHTML = `<header id="bar"><span class="grow"></span><div class="controls"><button></button></div></header>`;
}
