// When the uploads run: the games sync with its replays pass, the past ranks, and the acknowledgement
// that holds the replays choice.

const GAMES_SYNC_INTERVAL = 60000;
const GAMES_SYNC_FIRST = 8000;
const GAMES_SYNC_SOON = 30000;
const PAST_RANKS_INTERVAL = 20000;
const PAST_RANKS_FIRST = 5000;

let gamesSyncTimer = null;
let gamesSyncSoonTimer = null;
let pastRanksTimer = null;
let pastRanksOwnSent = false;

function startGamesSync() {
  if (gamesSyncTimer !== null) return;
  gamesSyncTimer = setInterval(() => background(gamesSyncTick), GAMES_SYNC_INTERVAL);
  setTimeout(() => background(gamesSyncTick), GAMES_SYNC_FIRST);
}

// One extra pass 30 s after the last of several calls.
function gamesSyncSoon() {
  clearTimeout(gamesSyncSoonTimer);
  gamesSyncSoonTimer = setTimeout(() => {
    gamesSyncSoonTimer = null;
    background(gamesSyncTick);
  }, GAMES_SYNC_SOON);
}

// A games pass, then a replays pass when replays are on and none runs.
async function gamesSyncTick() {
  if (!hasPuuid(linkedAccount)) return;
  const puuid = linkedAccount.puuid;
  await settle(() => invoke("games_sync", { puuid }));
  if (!replaysOn || replaysBusy) return;
  replaysBusy = true;
  await settle(() => invoke("replays_sync", { puuid, enabled: true }));
  replaysBusy = false;
}

function startPastRanks() {
  if (pastRanksTimer !== null) return;
  pastRanksTimer = setInterval(() => background(pastRanksTick), PAST_RANKS_INTERVAL);
  setTimeout(() => background(pastRanksTick), PAST_RANKS_FIRST);
}

// Signed in only; the own account goes along until one call with it has succeeded.
async function pastRanksTick() {
  if (!signedIn) return;
  const extra = !pastRanksOwnSent && hasPuuid(linkedAccount) ? [linkedAccount.puuid] : [];
  const sync = await settle(() => invoke("rank_past_sync", { extra }));
  if (sync.ok && extra.length > 0) pastRanksOwnSent = true;
}

function setReplays(on) {
  replaysOn = on;
  storeSet(SETTINGS_KEYS.replays, on ? "1" : "0");
  applyReplays();
  if (on) gamesSyncSoon();
}

function applyReplays() {
  setSwitch(byId("replays-toggle"), replaysOn);
}

function showAck() {
  byId("ack-replays").checked = storeGet(SETTINGS_KEYS.replays) !== "0";
  byId("ack-overlay").style.display = "flex";
}

function installAckListeners() {
  byId("ack-ok").addEventListener("click", () => {
    storeSet(SETTINGS_KEYS.ack, ACK_VERSION);
    setReplays(byId("ack-replays").checked);
    byId("ack-overlay").style.display = "none";
  });
  byId("ack-privacy").addEventListener("click", () => {
    invoke("open_browser", { url: WEB_BASE + "/privacy#connector" }).catch(() => {});
  });
}
