// The page's shared state: the settings keys, the page-wide variables and the settings read once at start-up.
// Every file of the page reads and writes these by name; nothing else of the page survives a restart.

const SETTINGS_KEYS = Object.freeze({
  theme: "zobrin_connector_theme",
  requireCode: "zobrin_connector_require_code",
  replays: "zobrin_connector_replays",
  ack: "zobrin_connector_ack",
  openWithLeague: "zobrin_connector_open_with_league",
  overlay: "zobrin_connector_overlay",
  overlayKey: "zobrin_connector_overlay_key",
});
const DEFAULT_THEME = "system";
const DEFAULT_OVERLAY_KEY = "CommandOrControl+Shift+L";
const ACK_VERSION = "2026-11-replays";

// Client and phase (polling).
let currentGamePhase = "idle";
// Whether currentGamePhase is the client's: false until the first game-state answer since the client was
// reached, true again once the client is found gone (no client, nothing under way). An update waits for it.
let gamePhaseKnown = false;
let lcuConnected = false;
// Whether a client has been reached in this run, and the last phase it answered since it was last reached
// (null: none yet). League can close its client for the length of a game: once the client is lost, these
// say whether a game may still be running.
let clientSeen = false;
let lastClientPhase = null;
let lcuFailCount = 3;
// Times the client was lost in this run: an answer asked before a loss no longer speaks for the client.
let clientLosses = 0;
// Account, link and relay (linking, relay).
let linkedAccount = null;
let lastSyncTime = null;
let relayConnected = false;
let relayAnnounced = false;
let lastPushedPhase = null;
// Session code.
let sessionCode = null;
let requireCode = true;
let codeVisible = false;
let editing = false;
// Sign-in and syncs.
let signedIn = false;
let replaysOn = false;
let replaysBusy = false;
// Updates.
let pendingUpdate = null;
let appVersion = "";
let lastManualCheck = 0;
// Settings held in memory after start-up.
let openWithLeague = false;
let overlayOn = false;
let overlayKey = DEFAULT_OVERLAY_KEY;
let connectorTheme = DEFAULT_THEME;
let pollingOn = false;
// The stored acknowledgement, read at start-up only to compare it with ACK_VERSION.
let storedAck = null;

// Local storage may be unavailable (a refused store); the page then runs on its defaults.
function storeGet(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (e) {
    return null;
  }
}

function storeSet(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    // Nothing to do: the variable in memory stays the truth for this run.
  }
}

// Reads the seven settings by their rules; an unexpected stored value reads as the rule says.
function readSettings() {
  connectorTheme = storeGet(SETTINGS_KEYS.theme) || DEFAULT_THEME;
  requireCode = storeGet(SETTINGS_KEYS.requireCode) !== "false";
  replaysOn = storeGet(SETTINGS_KEYS.replays) === "1";
  storedAck = storeGet(SETTINGS_KEYS.ack);
  openWithLeague = storeGet(SETTINGS_KEYS.openWithLeague) === "1";
  overlayOn = storeGet(SETTINGS_KEYS.overlay) === "1";
  overlayKey = storeGet(SETTINGS_KEYS.overlayKey) || DEFAULT_OVERLAY_KEY;
}
