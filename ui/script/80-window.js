// The title bar's window buttons, the maximized layout with the framed live-view page, the layout's scale
// and the bottom inset that keeps content clear of the code panel and the status bar.

const UI_SCALE_BASE_WIDTH = 1920;   // a window this wide is scale 1
const UI_SCALE_MIN = 1;
const UI_SCALE_MAX = 2.2;
const ROOT_FONT_PX = 16;
const PANE_BOTTOM_GAP = 6;          // px between the live pane and the bottom furniture

let liveFrameSrc = null;            // the address the live frame was last given

function isMaximizedLayout() {
  return document.body.classList.contains("maximized");
}

// The framed page's address; the theme travels in it because the framed page is of another origin.
function liveFrameAddress() {
  const link = watchUrl();
  if (!link) return null;
  return link + (link.includes("?") ? "&" : "?") + "embed=1&theme=" + encodeURIComponent(connectorTheme);
}

function clearLiveFrame() {
  const frame = byId("live-frame");
  if (liveFrameSrc !== null) {
    // Navigating away first: a removed address alone leaves the framed page running.
    frame.src = "about:blank";
  }
  frame.removeAttribute("src");
  liveFrameSrc = null;
}

function setMaximized(on) {
  document.body.classList.toggle("maximized", on);
  applyUiScale();
  fitCodeDisplay();
  const address = liveFrameAddress();
  byId("live-pane-empty").style.display = address ? "none" : "block";
  byId("live-frame").style.display = address ? "" : "none";
  if (on && address) {
    if (address !== liveFrameSrc) {
      liveFrameSrc = address;
      byId("live-frame").src = address;
    }
  } else {
    // Off screen the framed page would go on talking to the relay.
    clearLiveFrame();
  }
  requestAnimationFrame(() => fitLivePane());
}

// The theme changed: a framed page showing the old theme is loaded again with the new one.
function refreshLivePaneForTheme() {
  if (isMaximizedLayout() && liveFrameSrc !== null) setMaximized(true);
}

function applyUiScale() {
  const root = document.documentElement;
  if (!isMaximizedLayout()) {
    root.style.fontSize = "";
    return;
  }
  const scale = Math.min(UI_SCALE_MAX, Math.max(UI_SCALE_MIN, window.innerWidth / UI_SCALE_BASE_WIDTH));
  root.style.fontSize = (ROOT_FONT_PX * scale).toFixed(2) + "px";
}

// Sets --pane-bottom to the height the bottom furniture takes, plus a small gap.
function fitLivePane() {
  const height = window.innerHeight;
  let edge = height;
  for (const id of ["session-code", "bottom-bar"]) {
    const element = byId(id);
    if (!element || getComputedStyle(element).display === "none") continue;
    const top = element.getBoundingClientRect().top;
    if (top > 0 && top < height && top < edge) edge = top;
  }
  const gap = Math.max(0, height - edge) + PANE_BOTTOM_GAP;
  document.documentElement.style.setProperty("--pane-bottom", Math.round(gap) + "px");
}

async function toggleMaximized() {
  const button = byId("maximize-btn");
  const toggled = await settle(() => appWindow.toggleMaximize());
  const state = toggled.ok ? await settle(() => appWindow.isMaximized()) : toggled;
  if (!state.ok) {
    // A refused permission never leaves the pane half open.
    button.title = "Maximize unavailable";
    setMaximized(false);
    return;
  }
  const maximized = state.value === true;
  button.title = maximized ? "Restore" : "Maximize";
  setMaximized(maximized);
}

// The window's real state leads: dragging a maximized window out of it brings the small view back.
async function onWindowResized() {
  const state = await settle(() => appWindow.isMaximized());
  if (!state.ok) return;
  const maximized = state.value === true;
  if (maximized === isMaximizedLayout()) return;
  byId("maximize-btn").title = maximized ? "Restore" : "Maximize";
  setMaximized(maximized);
}

function installWindowControls() {
  byId("close-btn").addEventListener("click", () => background(() => settle(() => appWindow.close())));
  byId("minimize-btn").addEventListener("click", () => background(() => settle(() => appWindow.minimize())));
  byId("maximize-btn").addEventListener("click", () => background(toggleMaximized));
  window.addEventListener("resize", () => {
    applyUiScale();
    fitLivePane();
    fitCodeDisplay();
  });
  try {
    const listening = appWindow.onResized(() => background(onWindowResized));
    if (listening && typeof listening.then === "function") listening.then(undefined, () => {});
  } catch (error) {
    // Without the listener the layout follows the maximize button only.
  }
}
