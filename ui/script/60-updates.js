// The update flow and the version label. Stand-ins: the update code fills these in later.

// One update check, manual or silent (filled in later).
function checkForUpdate(manual) {}

// The 60 s update timer (filled in later).
function startUpdateTimer() {}

// Whether an update may be shown in the current phase (filled in later).
function canShowUpdate() {
  return false;
}

// Whether the update overlay is hidden (filled in later).
function updateOverlayHidden() {
  return true;
}

// Shows the update overlay for an update (filled in later).
function showUpdateOverlay(update) {}

// Writes the version label, with an optional revert time (filled in later).
function setVersionLabel(text, revertMs) {}

// Installs the version label's click listener (filled in later).
function installVersionLabel() {}
