// The page's side of the relay: connecting with the session code and the four messages it sends.

const PUSHED_PHASES = ["ChampSelect", "InProgress"];

// The code the relay checks: empty means viewers need no code.
function effectiveSessionCode() {
  return requireCode ? sessionCode || "" : "";
}

function relaySend(message) {
  return invoke("relay_send", { message });
}

async function connectRelay() {
  const connect = await settle(() => invoke("relay_connect", { sessionCode: effectiveSessionCode() }));
  if (!connect.ok) updateRelayIndicator(false, "invoke failed: " + connect.error);
}

// The connection is ended here, whatever the heartbeat last saw: the next one must be told the account
// again (also when an announcement went out on the old one while this call was under way).
async function disconnectRelay() {
  await settle(() => invoke("relay_disconnect"));
  relayAnnounced = false;
}

function sendCodeToRelay() {
  invoke("relay_update_code", { sessionCode: effectiveSessionCode() }).catch(() => {});
}

// A session message that fails shows the relay as down with the error as the reason.
function sendSessionMessage(message) {
  relaySend(message).catch((error) => updateRelayIndicator(false, errorText(error)));
}

// Called for every game-state answer whose phase has a label.
function pushToRelay(phase, answer) {
  if (!hasPuuid(linkedAccount)) return;
  const sessionId = linkedAccount.puuid;
  if (phase === "ChampSelect" || (phase === "InProgress" && answer.data !== undefined && answer.data !== null)) {
    sendSessionMessage({ type: "session_update", sessionId, data: answer });
  } else if (PUSHED_PHASES.includes(lastPushedPhase) && !PUSHED_PHASES.includes(phase)) {
    sendSessionMessage({ type: "session_end", sessionId });
  }
  lastPushedPhase = phase;
}

function announceLinked() {
  const account = linkedAccount;
  if (!hasPuuid(account)) return;
  relayAnnounced = true;
  const data = {
    puuid: account.puuid,
    game_name: account.game_name,
    tag_line: account.tag_line,
    summoner_level: account.summoner_level || 0,
  };
  relaySend({ type: "account_linked", data }).catch(() => { relayAnnounced = false; });
}
