// Overlay mode and the hotkey. Stand-ins: the overlay's own code fills these in later.

// Switches overlay mode on or off (filled in later).
function setOverlay(on) {}

// Applies overlay mode at start-up and after each change (filled in later).
function applyOverlay() {}

// Follows the game's window while overlay mode is on (filled in later).
function overlayFollowGame() {}

// Registers the hotkey; answers whether it was registered (filled in later).
function bindOverlayKey(accelerator) {}

// Installs the hotkey button's recording listeners (filled in later).
function installHotkeyRecorder() {}

// What a hotkey press does (filled in later).
function hotkeyPressed() {}

// Shows or hides the hotkey note (filled in later).
function setHotkeyNote(text) {}

// The accelerator's display form (filled in later; until then the accelerator as it is).
function keyLabel(accelerator) {
  return String(accelerator);
}
