// Start-up: the sign-in check, the polling timers (once per run) and the page's start in its fixed order.

async function checkAuth() {
  const read = await settle(() => invoke("get_session"));
  const session = read.ok ? read.value : null;
  signedIn = session !== null && typeof session === "object";
  showConnectedView(signedIn ? session.display_name ?? null : null);
}

// The timers start once per run and are never stopped; the connected view is shown again at every
// sign-in and sign-out.
function startPolling() {
  if (pollingOn) return;
  pollingOn = true;
  background(checkLcu);
  schedulePoll();
  startHeartbeat();
  startPastRanks();
  startGamesSync();
}

function showAppVersion() {
  settle(() => appInfo.getVersion()).then((version) => {
    if (!version.ok) return;
    appVersion = String(version.value);
    background(setVersionLabel, null);
  });
}

// The synchronous start: nothing here waits for an answer.
function startPage() {
  bindBridge();
  readSettings();

  background(loadRuneData);
  background(loadChampionData);
  background(installBuildLink);

  installAckListeners();
  if (storedAck !== ACK_VERSION) {
    replaysOn = false;
    showAck();
  }

  background(installWindowControls);
  installWordmarkCopy();
  installSigninControls();
  installCodePanel();
  installBenchmarkKey();

  startStatusLabelTimer();
  background(startUpdateTimer);

  background(checkAuth);
  background(checkForUpdate, false);

  installThemeListeners();
  applyTheme();

  installSettingsPanel();
  background(applyOpenWithLeague);
  applyReplays();

  background(installHotkeyRecorder);
  byId("overlay-key").textContent = keyLabel(overlayKey);
  background(bindOverlayKey, overlayKey);
  background(applyOverlay);

  showAppVersion();
  background(installVersionLabel);
}

// Runs once the whole script (every file) has been evaluated, so that the state every later file
// declares is initialised before start-up touches it.
queueMicrotask(() => background(startPage));
