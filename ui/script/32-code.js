// The session code: making it, its gate, its panel and editing; the watch link and the wordmark's copy.

const CODE_ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"; // no I, O, 0 or 1
const CODE_LENGTH = 6;
const CODE_MIN = 4;
const CODE_MAX = 12;
const COPIED_SHOW_TIME = 3000;
const BLUR_SAVE_DELAY = 150;
const WORDMARK_COPIED_TIME = 2000;
const LOCKED_GATE_TITLE = "Sign in to share an open link. Signed out, watching always needs the code.";
const OPEN_GATE_TITLE = "On: viewers must enter your code. Off: anyone with the link watches instantly.";

let copyRevertTimer = null;
let blurSaveTimer = null;

// Each character uniform over the alphabet: bytes at or above the largest multiple of its size are
// drawn again, so no character is favoured whatever the alphabet's length.
function generateSessionCode() {
  const limit = 256 - (256 % CODE_ALPHABET.length);
  const bytes = new Uint8Array(CODE_LENGTH * 2);
  let code = "";
  while (code.length < CODE_LENGTH) {
    crypto.getRandomValues(bytes);
    for (const byte of bytes) {
      if (code.length === CODE_LENGTH) break;
      if (byte < limit) code += CODE_ALPHABET[byte % CODE_ALPHABET.length];
    }
  }
  return code;
}

// The clipboard may be missing (an insecure page) or refuse: both answer a rejected promise.
function writeClipboard(text) {
  try {
    return Promise.resolve(navigator.clipboard.writeText(text));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

function watchUrl() {
  const account = linkedAccount;
  if (account === null || typeof account !== "object") return null;
  const tagLine = accountTagLine(account);
  // Percent-encoded: a chat links a pasted address only up to its first space ("Ann Lee"), and some
  // stop at the first character that is not ASCII. The live site reads the same name either way, as a
  // browser encodes a raw address so when it opens it.
  const name = encodeURIComponent(account.game_name);
  let url = LIVE_BASE + "/" + name + (tagLine === "" ? "" : "-" + encodeURIComponent(tagLine));
  if (requireCode && sessionCode) url += "?code=" + encodeURIComponent(sessionCode);
  return url;
}

// Signed out, watching always needs the code; the store keeps the user's choice.
function applyCodeLockPolicy() {
  const gate = byId("require-code-toggle");
  if (!signedIn) {
    requireCode = true;
    gate.classList.add("locked");
    gate.title = LOCKED_GATE_TITLE;
  } else {
    gate.classList.remove("locked");
    gate.title = OPEN_GATE_TITLE;
  }
}

function updateCodeUI() {
  const gate = byId("require-code-toggle");
  gate.classList.toggle("off", !requireCode);
  gate.setAttribute("aria-checked", requireCode ? "true" : "false");
  setShown("code-main", requireCode);
  byId("session-code").classList.toggle("collapsed", !requireCode);
  const display = byId("code-display");
  display.textContent = codeVisible ? sessionCode || "" : "******";
  display.classList.toggle("masked", !codeVisible);
  const show = byId("code-show");
  show.textContent = codeVisible ? "hide" : "show";
  show.classList.toggle("active", codeVisible);
  fitCodeDisplay();
  window.requestAnimationFrame(() => background(fitLivePane));
}

// A code too long for its box at the full size (the edit takes 12 characters, about 10 fit in the small
// window) is drawn smaller, digits and spacing alike, so that it stays whole and clear of the "i".
function fitCodeDisplay() {
  const display = byId("code-display");
  display.style.fontSize = "";
  display.style.letterSpacing = "";
  const style = getComputedStyle(display);
  const room = display.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  if (room <= 0) return;
  const text = document.createRange();
  text.selectNodeContents(display);
  const used = text.getBoundingClientRect().width;
  if (used <= room) return;
  // A little under the exact ratio: glyph advances round on the way down.
  const scale = (room / used) * 0.98;
  display.style.fontSize = (parseFloat(style.fontSize) * scale).toFixed(2) + "px";
  const spacing = parseFloat(style.letterSpacing);
  if (Number.isFinite(spacing)) display.style.letterSpacing = (spacing * scale).toFixed(2) + "px";
}

function toggleCodeGate() {
  if (!signedIn) return;
  requireCode = !requireCode;
  storeSet(SETTINGS_KEYS.requireCode, requireCode ? "true" : "false");
  if (requireCode && !sessionCode) sessionCode = generateSessionCode();
  codeVisible = false;
  updateCodeUI();
  sendCodeToRelay();
}

function copyWatchLink() {
  const url = watchUrl();
  if (url === null) return;
  writeClipboard(url).catch(() => {});
  const button = byId("code-copy");
  button.textContent = "copied!";
  button.classList.add("copied");
  clearTimeout(copyRevertTimer);
  copyRevertTimer = setTimeout(() => {
    copyRevertTimer = null;
    button.textContent = "copy";
    button.classList.remove("copied");
  }, COPIED_SHOW_TIME);
}

function startEdit() {
  editing = true;
  const button = byId("code-edit");
  button.textContent = "editing";
  button.classList.add("editing");
  setShown("code-display", false);
  const input = byId("code-edit-input");
  input.value = sessionCode || "";
  input.style.display = "";
  input.focus();
  input.select();
  byId("code-refresh").classList.add("visible");
  setShown("code-info", false);
}

function saveCode() {
  const text = byId("code-edit-input").value.trim().toUpperCase();
  const length = Array.from(text).length;
  if (length >= CODE_MIN && length <= CODE_MAX && text !== sessionCode) {
    sessionCode = text;
    sendCodeToRelay();
  }
  exitEdit();
}

function exitEdit() {
  editing = false;
  clearTimeout(blurSaveTimer);
  blurSaveTimer = null;
  setShown("code-edit-input", false);
  setShown("code-display", true);
  updateCodeUI();
  const button = byId("code-edit");
  button.textContent = "edit";
  button.classList.remove("editing");
  byId("code-refresh").classList.remove("visible");
  setShown("code-info", true);
}

function refreshCode() {
  sessionCode = generateSessionCode();
  const input = byId("code-edit-input");
  input.value = sessionCode;
  input.focus();
  input.select();
  sendCodeToRelay();
}

function showInfoOverlay(on) {
  byId("info-overlay").style.display = on ? "flex" : "none";
}

function installCodePanel() {
  // The web fonts arrive after the first paint and set the code wider or narrower.
  if (document.fonts) document.fonts.addEventListener("loadingdone", () => fitCodeDisplay());
  byId("require-code-toggle").addEventListener("click", toggleCodeGate);
  byId("code-show").addEventListener("click", () => {
    if (editing) return;
    codeVisible = !codeVisible;
    updateCodeUI();
  });
  byId("code-copy").addEventListener("click", copyWatchLink);
  byId("code-edit").addEventListener("click", () => (editing ? saveCode() : startEdit()));
  byId("code-refresh").addEventListener("click", refreshCode);
  const input = byId("code-edit-input");
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      saveCode();
    } else if (event.key === "Escape") {
      event.preventDefault();
      exitEdit();
    }
  });
  // Leaving the field saves a moment later, unless the edit was closed or the field focused again.
  input.addEventListener("blur", () => {
    clearTimeout(blurSaveTimer);
    blurSaveTimer = setTimeout(() => {
      blurSaveTimer = null;
      if (editing) saveCode();
    }, BLUR_SAVE_DELAY);
  });
  input.addEventListener("focus", () => {
    clearTimeout(blurSaveTimer);
    blurSaveTimer = null;
  });
  byId("code-info").addEventListener("click", () => showInfoOverlay(true));
  byId("info-close").addEventListener("click", () => showInfoOverlay(false));
  const overlay = byId("info-overlay");
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) showInfoOverlay(false);
  });
}

// The wordmark copies the watch link, or the main web host's home page without one.
function installWordmarkCopy() {
  byId("logo-btn").addEventListener("click", () => {
    const url = watchUrl() || WEB_BASE + "/";
    writeClipboard(url).then(
      () => background(setVersionLabel, "copied", WORDMARK_COPIED_TIME),
      () => invoke("open_browser", { url }).catch(() => {}));
  });
}
