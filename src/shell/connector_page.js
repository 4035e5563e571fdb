// window.connector: the page's one door to the program. Runs in the local page's top frame
// before the page's own script. Calls and answers cross to the bridge's private script
// world as JSON text in DOM events; only that world can reach the native side.
(() => {
  "use strict";
  if (window.top !== window || location.origin !== "app://localhost") return;
  const AVAILABLE = __AVAILABLE__;
  // The native side reads no message of more bytes than this; one of more characters is
  // refused here, before it leaves the page.
  const MESSAGE_LIMIT = __MESSAGE_LIMIT__;
  const TOO_LARGE = __MESSAGE_TOO_LARGE__;
  const BAD_NAME = "invalid command name: expected a non-empty text of whole Unicode characters";
  const CALL = "zobrin-connector:call", REPLY = "zobrin-connector:reply", EVENT = "zobrin-connector:event";
  const pending = new Map();
  const channels = new Map();
  let nextId = 1;
  let nextChannel = 1;

  document.addEventListener(REPLY, (e) => {
    let reply;
    try { reply = JSON.parse(e.detail); } catch (_) { return; }
    const call = reply && pending.get(reply.id);
    if (!call) return;  // not one of ours: dropped
    pending.delete(reply.id);
    if (reply.ok) call.resolve(reply.value);
    else call.reject(typeof reply.error === "string" ? reply.error : String(reply.error));
  });
  document.addEventListener(EVENT, (e) => {
    let event;
    try { event = JSON.parse(e.detail); } catch (_) { return; }
    const handler = event && channels.get(event.channel);
    if (handler) { try { handler(event.payload); } catch (err) { console.error(err); } }
  });

  // A name the native side could not read would leave its call without an answer: refused
  // at once, as is a message too large to send.
  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      if (typeof name !== "string" || name === "" || !name.isWellFormed()) { reject(BAD_NAME); return; }
      const id = nextId++;
      let text;
      try { text = JSON.stringify({ id, name, args: args === undefined ? {} : args }); }
      catch (err) { reject(String(err && err.message || err)); return; }
      if (text.length > MESSAGE_LIMIT) { reject(TOO_LARGE); return; }
      pending.set(id, { resolve, reject });
      document.dispatchEvent(new CustomEvent(CALL, { detail: text }));
    });
  }
  function channel(handler) {
    const id = nextChannel++;
    channels.set(id, handler);
    return id;
  }
  const op = (group, name, args) => invoke("plugin:" + group + "|" + name, args);
  const win = (name, args) => op("window", name, args);
  const done = () => undefined;

  const windowApi = Object.freeze({
    show: () => win("show").then(done),
    hide: () => win("hide").then(done),
    close: () => win("close").then(done),
    minimize: () => win("minimize").then(done),
    unminimize: () => win("unminimize").then(done),
    toggleMaximize: () => win("toggle_maximize").then(done),
    setFocus: () => win("set_focus").then(done),
    requestUserAttention: (kind) => win("request_user_attention", { value: kind === undefined ? null : kind }).then(done),
    isVisible: () => win("is_visible"),
    isMinimized: () => win("is_minimized"),
    isMaximized: () => win("is_maximized"),
    outerPosition: () => win("outer_position"),
    outerSize: () => win("outer_size"),
    availableMonitors: () => win("available_monitors"),
    primaryMonitor: () => win("primary_monitor"),
    setPosition: (p) => win("set_position", { x: p && p.x, y: p && p.y }).then(done),
    setAlwaysOnTop: (on) => win("set_always_on_top", { value: !!on }).then(done),
    setSkipTaskbar: (on) => win("set_skip_taskbar", { value: !!on }).then(done),
    onResized: (handler) => {
      const handlerId = channel(handler);
      const listening = op("event", "listen", { event: "resized", handler: handlerId });
      return () => {
        channels.delete(handlerId);
        return listening.then((eventId) => op("event", "unlisten", { event: "resized", eventId }), done).then(done);
      };
    },
  });

  const updater = Object.freeze({
    check: () => op("updater", "check").then((update) => {
      if (update === null || update === undefined) return null;
      return Object.assign({}, update, {
        downloadAndInstall: (onEvent) => {
          const handler = channel((event) => { if (typeof onEvent === "function") onEvent(event); });
          return op("updater", "download_and_install", { handler, version: update.version }).finally(() => channels.delete(handler)).then(done);
        },
      });
    }),
  });

  const shortcuts = new Map();
  const globalShortcut = Object.freeze({
    register: (shortcut, handler) => {
      const handlerId = channel((event) => { if (typeof handler === "function") handler(event); });
      return op("global-shortcut", "register", { shortcut, handler: handlerId }).then(() => {
        shortcuts.set(shortcut, handlerId);
      }, (err) => { channels.delete(handlerId); throw err; });
    },
    unregisterAll: () => op("global-shortcut", "unregister_all").then(() => {
      for (const id of shortcuts.values()) channels.delete(id);
      shortcuts.clear();
    }),
  });

  const autostart = Object.freeze({
    enable: () => op("autostart", "enable").then(done),
    disable: () => op("autostart", "disable").then(done),
    isEnabled: () => op("autostart", "is_enabled"),
  });

  const connector = {
    invoke: (name, args) => invoke(name, args),
    window: windowApi,
    app: Object.freeze({ getVersion: () => op("app", "version") }),
    updater,
  };
  if (AVAILABLE["global-shortcut"]) connector.globalShortcut = globalShortcut;
  if (AVAILABLE["autostart"]) connector.autostart = autostart;
  // Configurable, so that the page may declare its own global of the same name.
  Object.defineProperty(window, "connector", { value: Object.freeze(connector), enumerable: true, configurable: true });
})();
