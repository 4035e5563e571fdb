// The view switcher, the connected view and the settings panel.

function showView(id) {
  for (const view of document.querySelectorAll(".view")) view.classList.remove("active");
  byId(id).classList.add("active");
  endHotkeyRecordingOutOfSight();
}

// Shows the connected view for a display name, or for nobody with null; at start-up, sign-in and sign-out.
function showConnectedView(displayName) {
  showView("view-connected");
  const who = byId("user-display-header");
  who.textContent = displayName ? String(displayName) : "Not signed in";
  who.classList.toggle("signed-out", !displayName);
  who.style.display = "";
  setShown("signout-btn", signedIn);
  setShown("signin-prompt", !signedIn);
  setShown("bottom-bar", true);
  applyCodeLockPolicy();
  if (requireCode && !sessionCode) sessionCode = generateSessionCode();
  codeVisible = false;
  setShown("session-code", true);
  updateCodeUI();
  stopSigninPoll();
  startPolling();
  background(connectRelay);
}

function showSettings(on) {
  byId("settings-overlay").style.display = on ? "flex" : "none";
  // The hotkey recorder lives in the panel and ends with it.
  if (!on) cancelHotkeyRecording();
}

function installSettingsPanel() {
  byId("settings-btn").addEventListener("click", () => showSettings(true));
  byId("settings-close").addEventListener("click", () => showSettings(false));
  const overlay = byId("settings-overlay");
  overlay.addEventListener("click", (event) => {
    if (event.target === overlay) showSettings(false);
  });
  byId("overlay-toggle").addEventListener("click", () => background(setOverlay, !overlayOn));
  byId("open-with-league-toggle").addEventListener("click", () => setOpenWithLeague(!openWithLeague));
  byId("replays-toggle").addEventListener("click", () => setReplays(!replaysOn));
}
