// The update flow: checks at load, every 60 s and on the version label; a found update is held until no
// game is under way, then shown full-window with its download progress and one retry.

// A player rejoining a game under way ("reconnect") is in that game.
const BUSY_PHASES = ["champselect", "matchmaking", "readycheck", "inprogress", "gamestart", "reconnect"];
const MANUAL_CHECK_COOLDOWN = 3000;  // ms between two manual checks
const UPDATE_CHECK_INTERVAL = 60000;
const UPDATE_READY_MS = 4000;        // how long the label shows "v… ready"
const UPDATE_LABEL_MS = 2000;        // how long "up to date" and "check failed" stay

let versionRevertTimer = null;
let updateTickBusy = false;

// Only at a quiet moment the page knows of: before the client's first game-state answer the phase is
// not the client's yet (an update found at load must not cover a draft already under way).
function canShowUpdate() {
  return gamePhaseKnown && !BUSY_PHASES.includes(currentGamePhase);
}

// With no client, whether its last word says nothing was under way: no client seen in this run, or the
// client's last answered phase was a quiet one. A client lost before it answered a phase says nothing.
function quietBeforeClientLoss() {
  return !clientSeen || (lastClientPhase !== null && !BUSY_PHASES.includes(lastClientPhase));
}

function quietByPhase() {
  if (!canShowUpdate()) return false;
  return lcuConnected || quietBeforeClientLoss();
}

// Whether the game's window is up; an unanswered look-up counts as a game that may be running.
// Callers asking while a look-up is under way share its answer: the poll answers every 200 ms and
// must not pile look-ups up behind a slow display.
let gameWindowLookup = null;

function gameWindowUp() {
  if (gameWindowLookup === null) {
    gameWindowLookup = settle(() => invoke("game_viewport")).then((viewport) => {
      gameWindowLookup = null;
      return !viewport.ok || (viewport.value !== null && viewport.value !== undefined);
    });
  }
  return gameWindowLookup;
}

// Whether a full-window update may cover the window now. A quiet phase is not enough: the client
// answers "PreEndOfGame" while the game's window is still up, and League can close its client during
// a game (an option for slower computers), so a lost client is no sign that the game is over either.
// While the game's window is up the update waits, whatever the phase.
async function updateMomentIsQuiet() {
  if (!quietByPhase()) return false;
  const windowUp = await gameWindowUp();
  return !windowUp && quietByPhase();
}

// Shows the held update when the moment allows it and no update overlay is up yet.
async function offerHeldUpdate() {
  if (!pendingUpdate || !updateOverlayHidden()) return;
  if (!(await updateMomentIsQuiet())) return;
  if (pendingUpdate && updateOverlayHidden()) showUpdateOverlay(pendingUpdate);
}

function updateOverlayHidden() {
  return byId("update-overlay").style.display === "none";
}

function versionText() {
  return "v" + appVersion;
}

// Shows a text on the version label (the version for null), going back to the version after revertMs.
function setVersionLabel(text, revertMs) {
  if (versionRevertTimer !== null) {
    clearTimeout(versionRevertTimer);
    versionRevertTimer = null;
  }
  const label = byId("version-label");
  label.textContent = text === null || text === undefined ? versionText() : text;
  if (revertMs) {
    versionRevertTimer = setTimeout(() => {
      versionRevertTimer = null;
      label.textContent = versionText();
    }, revertMs);
  }
}

async function checkForUpdate(manual = false) {
  if (manual) {
    const now = Date.now();
    if (lastManualCheck !== 0 && now - lastManualCheck < MANUAL_CHECK_COOLDOWN) return;
    lastManualCheck = now;
    setVersionLabel("checking");
  }
  const check = await settle(() => updater.check());
  if (!check.ok) {
    if (manual) setVersionLabel("check failed", UPDATE_LABEL_MS);
    return;
  }
  const update = check.value;
  if (!update) {
    if (manual) setVersionLabel("up to date", UPDATE_LABEL_MS);
    return;
  }
  pendingUpdate = update;
  if (await updateMomentIsQuiet()) {
    if (manual) setVersionLabel(null);
    // An overlay already up (downloading, say) is left alone.
    if (updateOverlayHidden()) showUpdateOverlay(pendingUpdate);
  } else if (manual) {
    setVersionLabel("v" + update.version + " ready", UPDATE_READY_MS);
  }
}

async function updateTick() {
  if (!updateOverlayHidden() || updateTickBusy) return;
  updateTickBusy = true;
  try {
    if (!pendingUpdate) await checkForUpdate(false);
  } finally {
    updateTickBusy = false;
  }
  await offerHeldUpdate();
}

function startUpdateTimer() {
  setInterval(() => background(updateTick), UPDATE_CHECK_INTERVAL);
}

function installVersionLabel() {
  byId("version-label").addEventListener("click", (event) => {
    // The wordmark behind the label copies the watch link; a check must not do that too.
    event.stopPropagation();
    background(checkForUpdate, true);
  });
}

function setUpdateDetail(text) {
  byId("update-detail").textContent = text;
}

function showUpdateButtons(shown) {
  setShown("update-buttons", shown);
  setShown("update-progress", !shown);
}

function showUpdateOverlay(update) {
  const overlayState = { retried: false };
  byId("update-overlay").style.display = "flex";
  setUpdateDetail("v" + update.version + " available");
  byId("update-bar").style.width = "0%";
  showUpdateButtons(true);
  byId("update-btn").onclick = () => background(installUpdate, update, overlayState);
  // Exit closes the way the title bar's close does (hidden instead with Open with League on).
  byId("update-skip-btn").onclick = () => background(() => settle(() => appWindow.close()));
}

function downloadPercent(downloaded, total) {
  return total ? Math.round((downloaded / total) * 100) : 0;
}

async function installUpdate(inHand, overlayState) {
  showUpdateButtons(false);
  setUpdateDetail("Checking...");
  // The manifest names only the newest release: install what is newest at the moment of the click.
  const recheck = await settle(() => updater.check());
  const target = recheck.ok && recheck.value ? recheck.value : inHand;
  pendingUpdate = target;
  setUpdateDetail("v" + target.version + " — Downloading...");
  let downloaded = 0;
  let total = 0;
  const onEvent = (progress) => {
    const data = (progress && progress.data) || {};
    if (progress.event === "Started") {
      if (data.contentLength) total = data.contentLength;
    } else if (progress.event === "Progress") {
      downloaded += data.chunkLength || 0;
      const percent = downloadPercent(downloaded, total);
      byId("update-bar").style.width = percent + "%";
      setUpdateDetail("v" + target.version + " — " + percent + "%");
    } else if (progress.event === "Finished") {
      setUpdateDetail("Restarting...");
    }
  };
  const install = await settle(() => target.downloadAndInstall(onEvent));
  if (install.ok) return;
  const text = install.error;
  if (/404|not found/i.test(text) && !overlayState.retried) {
    overlayState.retried = true;
    setUpdateDetail("Checking again...");
    const again = await settle(() => updater.check());
    if (again.ok && again.value && again.value.version !== target.version) {
      pendingUpdate = again.value;
      showUpdateOverlay(again.value);
      byId("update-btn").click();
      return;
    }
  }
  setUpdateDetail("Update failed: " + text);
  showUpdateButtons(true);
}
