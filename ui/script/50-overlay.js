// Overlay mode (the window riding the game's top-right corner, on top and out of the taskbar) and the global hotkey.

const OVERLAY_INSET = 16;          // physical px between the window and the game picture's top and right edges
const OVERLAY_FOLLOW_MS = 1000;    // how often the window follows the game window
const HOTKEY_DEBOUNCE_MS = 300;    // presses reported without a state closer than this count once
const HOTKEY_MODIFIERS = ["Control", "Shift", "Alt", "Meta"];

let overlaySavedPosition = null;   // the window's outer position before overlay mode moved it
let overlayFollowTimer = null;
let overlaySwitchCount = 0;        // numbers the runs of applyOverlay: only the latest acts on its answers
let hotkeyRecording = false;
let hotkeyLabelBeforeRecording = ""; // what the hotkey button read when recording began
let lastStatelessHotkey = null;    // time of the last accepted press that carried no state

// The window stays where it is while it is not overlay mode's to move: overlay off (it has been put
// back), or maximized (the user made it the big view; following resumes on restore).
function overlayMayMove() {
  return overlayOn && !isMaximizedLayout();
}

// Moves the window to the game picture's top-right corner; nothing while no game window is up.
async function overlayFollowGame() {
  if (!overlayMayMove()) return;
  const viewport = await settle(() => invoke("game_viewport"));
  if (!viewport.ok || !viewport.value || !overlayMayMove()) return;
  const game = viewport.value;
  const size = await settle(() => appWindow.outerSize());
  if (!size.ok || !overlayMayMove()) return;
  if (!overlaySavedPosition) {
    // Switched on while maximized: where the user keeps the window is known once it is restored, and
    // is taken before overlay mode first moves it.
    const position = await settle(() => appWindow.outerPosition());
    if (!overlayMayMove()) return;
    if (!overlaySavedPosition && position.ok && position.value) {
      overlaySavedPosition = { x: position.value.x, y: position.value.y };
    }
  }
  await settle(() => appWindow.setPosition({
    x: Math.round(game.x + game.width - size.value.width - OVERLAY_INSET),
    y: Math.round(game.y + OVERLAY_INSET),
  }));
}

function stopOverlayFollow() {
  if (overlayFollowTimer !== null) {
    clearInterval(overlayFollowTimer);
    overlayFollowTimer = null;
  }
}

// The switch flipped again while this run waited for an answer: the newer run does the rest.
function overlaySwitchSuperseded(run) {
  return run !== overlaySwitchCount;
}

async function applyOverlay() {
  const run = ++overlaySwitchCount;
  setSwitch(byId("overlay-toggle"), overlayOn);
  document.body.classList.toggle("overlay", overlayOn);
  stopOverlayFollow();
  const on = overlayOn;
  const onTop = await settle(() => appWindow.setAlwaysOnTop(on));
  if (overlaySwitchSuperseded(run)) return;
  if (onTop.ok) {
    await settle(() => appWindow.setSkipTaskbar(on));
    if (overlaySwitchSuperseded(run)) return;
  }
  if (!on) {
    if (overlaySavedPosition) {
      const position = await reachablePosition(overlaySavedPosition);
      if (overlaySwitchSuperseded(run)) return;
      await settle(() => appWindow.setPosition(position));
      // Switched on again meanwhile: the window is still overlay mode's, and this is where the next
      // off puts it back.
      if (!overlaySwitchSuperseded(run)) overlaySavedPosition = null;
    }
    return;
  }
  // A maximized window's position is the screen's corner, not the user's place for it.
  if (!overlaySavedPosition && !isMaximizedLayout()) {
    const position = await settle(() => appWindow.outerPosition());
    // An answer for a switch no longer current is not where the window is to return.
    if (overlaySwitchSuperseded(run)) return;
    overlaySavedPosition = position.ok && position.value ? { x: position.value.x, y: position.value.y } : null;
  }
  await overlayFollowGame();
  if (!overlaySwitchSuperseded(run) && overlayFollowTimer === null) {
    overlayFollowTimer = setInterval(() => background(overlayFollowGame), OVERLAY_FOLLOW_MS);
  }
}

async function setOverlay(on) {
  overlayOn = on;
  storeSet(SETTINGS_KEYS.overlay, on ? "1" : "0");
  background(applyOverlay);
  if (on) await surfaceWindow();
}

// The display form of an accelerator: "CommandOrControl+Shift+L" shows as "Ctrl+Shift+L".
function keyLabel(accelerator) {
  return String(accelerator).replace("CommandOrControl", "Ctrl").replace("CmdOrCtrl", "Ctrl");
}

function setHotkeyNote(text) {
  const note = byId("hotkey-info");
  if (!text) {
    note.style.display = "none";
    note.removeAttribute("title");
    return;
  }
  note.title = text;
  note.style.display = "";
}

// Registers the accelerator as the program's one global shortcut; true when the system took it.
async function bindOverlayKey(accelerator) {
  const button = byId("overlay-key");
  const label = keyLabel(accelerator);
  if (!globalShortcut) {
    button.textContent = label + " — unavailable";
    return false;
  }
  await settle(() => globalShortcut.unregisterAll());
  const registered = await settle(() => globalShortcut.register(accelerator, onHotkeyEvent));
  if (!registered.ok) {
    // The refused chord is shown, never the error text; the stored accelerator stays the earlier one.
    button.textContent = label;
    button.title = "Another program already has " + label
      + ". Windows does not say which. Click and press a different combination.";
    setHotkeyNote("Another program already has " + label
      + ". Windows does not say which. Click the key and press a different combination.");
    return false;
  }
  overlayKey = accelerator;
  storeSet(SETTINGS_KEYS.overlayKey, accelerator);
  button.textContent = label;
  button.title = "Click, then press the keys";
  setHotkeyNote(null);
  return true;
}

// The shortcut's handler: releases do nothing; presses without a state are de-bounced.
function onHotkeyEvent(event) {
  const state = event ? event.state : undefined;
  if (state !== undefined && state !== null) {
    if (state === "Pressed") background(hotkeyPressed);
    return;
  }
  const now = Date.now();
  if (lastStatelessHotkey !== null && now - lastStatelessHotkey < HOTKEY_DEBOUNCE_MS) return;
  lastStatelessHotkey = now;
  background(hotkeyPressed);
}

async function hotkeyPressed() {
  if (!overlayOn) {
    await surfaceWindow();
    return;
  }
  const visible = await settle(() => appWindow.isVisible());
  if (!visible.ok || visible.value !== false) {
    await settle(() => appWindow.hide());
    return;
  }
  await settle(() => appWindow.show());
  await surfaceWindow();
}

function startHotkeyRecording() {
  const button = byId("overlay-key");
  if (!hotkeyRecording) hotkeyLabelBeforeRecording = button.textContent;
  hotkeyRecording = true;
  button.classList.add("recording");
  button.textContent = "press keys";
}

function stopHotkeyRecording() {
  hotkeyRecording = false;
  byId("overlay-key").classList.remove("recording");
}

// Recording ends without a chord (its panel closed, the window lost the focus, something covers the
// button): the button reads what it read before, and keys go where they are typed again.
function cancelHotkeyRecording() {
  if (!hotkeyRecording) return;
  stopHotkeyRecording();
  byId("overlay-key").textContent = hotkeyLabelBeforeRecording;
}

// The button can be seen: drawn, and not under another layer (a closed panel, the update overlay).
function hotkeyButtonInSight() {
  const button = byId("overlay-key");
  const box = button.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return false;
  const top = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return top !== null && button.contains(top);
}

function endHotkeyRecordingOutOfSight() {
  if (hotkeyRecording && !hotkeyButtonInSight()) cancelHotkeyRecording();
}

// The accelerator for one key press while recording, or null when recording goes on.
function recordedAccelerator(event) {
  let key = event.key;
  if (typeof key !== "string" || key === "" || HOTKEY_MODIFIERS.includes(key)) return null;
  if (key === " ") key = "Space";
  else if (key.length === 1) key = key.toUpperCase();
  const parts = [];
  if (event.ctrlKey || event.metaKey) parts.push("CommandOrControl");
  if (event.shiftKey) parts.push("Shift");
  if (event.altKey) parts.push("Alt");
  // A bare key would be swallowed everywhere, in the game too.
  if (parts.length === 0) return null;
  parts.push(key);
  return parts.join("+");
}

function onRecorderKey(event) {
  if (!hotkeyRecording) return;
  // Only a recorder the user can see takes keys; otherwise this key goes where it was typed.
  endHotkeyRecordingOutOfSight();
  if (!hotkeyRecording) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  if (event.key === "Escape") {
    stopHotkeyRecording();
    byId("overlay-key").textContent = keyLabel(overlayKey);
    return;
  }
  const accelerator = recordedAccelerator(event);
  if (accelerator === null) return;
  stopHotkeyRecording();
  background(bindOverlayKey, accelerator);
}

function installHotkeyRecorder() {
  const button = byId("overlay-key");
  button.addEventListener("click", startHotkeyRecording);
  // Capturing on the window: while recording, the recorder takes every key before anything else.
  window.addEventListener("keydown", onRecorderKey, true);
  window.addEventListener("blur", cancelHotkeyRecording);
}
