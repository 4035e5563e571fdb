// Account detection, linking and the heartbeat; the status bar's sync label and relay indicator.

const DETECT_COOLDOWN = 3000; // ms: the client's account is asked at most once per this time
const HEARTBEAT_INTERVAL = 3000;
const STATUS_LABEL_INTERVAL = 1000;
const AUTH_EXPIRED = "AUTH_EXPIRED";

let detectCoolingDown = false;
let heartbeatTimer = null;
let statusLabelTimer = null;

function hasPuuid(account) {
  return account !== null && typeof account === "object" && typeof account.puuid === "string" && account.puuid !== "";
}

// The arguments of every link call, from the account and the page's state at the moment of the call.
function linkArguments(account) {
  return {
    puuid: account.puuid,
    gameName: account.game_name,
    tagLine: account.tag_line,
    summonerLevel: account.summoner_level || 0,
    gamePhase: currentGamePhase,
    requiresCode: requireCode,
  };
}

async function detectAndLink() {
  if (detectCoolingDown) return;
  detectCoolingDown = true;
  setTimeout(() => { detectCoolingDown = false; }, DETECT_COOLDOWN);

  const ask = askClient("account");
  const read = await settle(() => invoke("get_current_summoner"));
  // An account the client named before it was lost is not the one on it now.
  if (!answerIsCurrent(ask)) return;
  const account = read.ok ? read.value : null;
  if (account === null || typeof account !== "object" || typeof account.game_name !== "string" || account.game_name === "") return;

  linkedAccount = account;
  gamesSyncSoon();
  paintRiotId(account);
  setShown("riot-id", true);
  await linkAccount(account, true);
}

// The account's tag line, or the empty text when the client gives none.
function accountTagLine(account) {
  return typeof account.tag_line === "string" ? account.tag_line : "";
}

// The Riot ID as "name#tag", or the name alone without a tag line. Name and tag are each isolated, so
// that each reads in its own direction: a right-to-left name must not carry the "#" or the tag into it.
function paintRiotId(account) {
  const name = document.createElement("bdi");
  name.textContent = account.game_name;
  const parts = [name];
  const tagLine = accountTagLine(account);
  if (tagLine !== "") {
    const tag = document.createElement("bdi");
    tag.textContent = tagLine;
    parts.push("#", tag);
  }
  byId("riot-id-label").replaceChildren(...parts);
}

// One link call; a success moves the sync time forward. "AUTH_EXPIRED" signs the page out when the call
// went out under a sign-in that still holds; made signed out, it refused the device token, and there is
// nothing to sign out.
async function linkAccount(account, announce) {
  const askedSignedIn = signedIn;
  const link = await settle(() => invoke("link_account", linkArguments(account)));
  if (link.ok) {
    lastSyncTime = Date.now();
    if (announce) announceLinked();
  } else if (link.error === AUTH_EXPIRED && askedSignedIn && signedIn) {
    await signInExpired();
  }
}

function startHeartbeat() {
  if (heartbeatTimer !== null) return;
  heartbeatTimer = setInterval(heartbeatTick, HEARTBEAT_INTERVAL);
}

function heartbeatTick() {
  if (hasPuuid(linkedAccount)) background(linkAccount, linkedAccount, false);
  background(checkRelay);
}

async function checkRelay() {
  const status = await settle(() => invoke("relay_status"));
  if (!status.ok) {
    updateRelayIndicator(false);
  } else if (status.value === true) {
    updateRelayIndicator(true);
    if (!relayAnnounced) announceLinked();
  } else {
    // The relay forgets the player on every drop: the next connection must be told again.
    relayAnnounced = false;
    const reason = await settle(() => invoke("relay_last_error"));
    updateRelayIndicator(false, reason.ok ? reason.value : null);
  }
}

function updateRelayIndicator(connected, reason) {
  relayConnected = connected;
  const label = byId("sync-indicator");
  label.classList.toggle("relay-down", !connected);
  if (connected) {
    label.removeAttribute("title");
  } else if (typeof reason === "string" && reason !== "") {
    if (label.title !== "Relay disconnected: " + reason) label.title = "Relay disconnected: " + reason;
  } else if (!label.title) {
    label.title = "Relay disconnected";
  }
}

function statusLabelText(now) {
  if (!lcuConnected) return "";
  if (!relayConnected) return "relay disconnected";
  if (lastSyncTime === null) return "syncing...";
  const seconds = Math.max(0, Math.floor((now - lastSyncTime) / 1000));
  if (seconds < 60) return "synced " + seconds + "s ago";
  return "synced " + Math.floor(seconds / 60) + "m ago";
}

function startStatusLabelTimer() {
  if (statusLabelTimer !== null) return;
  statusLabelTimer = setInterval(() => {
    setText("sync-indicator", statusLabelText(Date.now()));
  }, STATUS_LABEL_INTERVAL);
}
