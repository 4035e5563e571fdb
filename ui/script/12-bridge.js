// The page's one door to the program: the bridge object the shell injects, and small helpers that keep
// every promise handled. A failure of the bridge is a text; the page compares only "AUTH_EXPIRED".

// Bound at start-up from window.connector. The optional facilities are null when absent.
let connector = null;
let appWindow = null;
let appInfo = null;
let updater = null;
let globalShortcut = null;
let autostart = null;

function bindBridge() {
  connector = window.connector;
  appWindow = connector.window;
  appInfo = connector.app;
  updater = connector.updater;
  globalShortcut = connector.globalShortcut || null;
  autostart = connector.autostart || null;
}

// A failure's text: the bridge rejects with texts; anything else is turned into one.
function errorText(error) {
  if (typeof error === "string") return error;
  if (error && typeof error.message === "string") return error.message;
  return String(error);
}

// Calls a command; always answers a promise, also when the call itself throws.
function invoke(name, args) {
  try {
    return Promise.resolve(connector.invoke(name, args || {}));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

// Runs an operation that answers a promise and settles to {ok, value} or {ok: false, error}; never rejects.
async function settle(operation) {
  try {
    return { ok: true, value: await operation() };
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}

// A fault of the page's own code: reported on the console, never left as an unhandled rejection.
function pageFault(error) {
  console.error("page fault:", error);
}

// Starts a function without waiting for it: a thrown error or a rejected answer becomes a page fault.
function background(task, ...args) {
  try {
    const result = task(...args);
    if (result && typeof result.then === "function") result.then(undefined, pageFault);
  } catch (error) {
    pageFault(error);
  }
}

function byId(id) {
  return document.getElementById(id);
}

// Shows or hides an element, and sets an element's text. Both write only what changes: the polls and
// the timers call them several times a second, and every write costs a repaint.
function setShown(id, shown) {
  const element = byId(id);
  const display = shown ? "" : "none";
  if (element.style.display !== display) element.style.display = display;
}

function setText(id, text) {
  const element = byId(id);
  if (element.textContent !== text) element.textContent = text;
}

function setSwitch(element, on) {
  element.classList.toggle("on", on);
  element.setAttribute("aria-checked", on ? "true" : "false");
}
