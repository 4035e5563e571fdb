// The bridge's private script world in the local page's top frame: the only code that can
// post to the native side. It forwards the page's calls as they are and hands the answers
// and the native side's events back as DOM events; a real primary press on a drag region
// asks the native side to move the window.
(() => {
  "use strict";
  if (window.top !== window || location.origin !== "app://localhost") return;
  const CALL = "zobrin-connector:call", REPLY = "zobrin-connector:reply", EVENT = "zobrin-connector:event";
  const native = window.webkit.messageHandlers.connector;
  const drag = window.webkit.messageHandlers.connectorDrag;
  const toPage = (type, detail) => document.dispatchEvent(new CustomEvent(type, { detail }));

  document.addEventListener(CALL, (e) => {
    if (typeof e.detail !== "string") return;
    native.postMessage(e.detail).then(
      (reply) => toPage(REPLY, String(reply)),
      (err) => {
        let id = 0;
        try { id = JSON.parse(e.detail).id; } catch (_) {}
        toPage(REPLY, JSON.stringify({ id, ok: false, error: String(err && err.message || err) }));
      });
  });

  // Delivers one native event ({"channel": N, "payload": ...} as JSON text).
  window.__zobrinDeliver = (text) => toPage(EVENT, text);

  function region(target) {
    for (let el = target; el && el.nodeType === 1; el = el.parentElement) {
      const value = getComputedStyle(el).getPropertyValue("--app-region").trim();
      if (value) return value;
    }
    return "";
  }
  window.addEventListener("mousedown", (e) => {
    if (!e.isTrusted || e.button !== 0 || e.detail > 1) return;
    if (region(e.target) === "drag") drag.postMessage("");
  }, true);
})();
