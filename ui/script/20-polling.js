// Client polling: the poll chain, the client's connected state, each game-state answer, surfacing the
// window at the moments worth looking at, and the benchmark key.

const POLL_FAST = 100;   // ms between probes in champion select
const POLL_NORMAL = 200; // ms between probes in every other phase
const LCU_FAIL_THRESHOLD = 2;
const SURFACE_PHASES = ["champselect", "inprogress"];
const IN_GAME_PHASES = ["inprogress", "gamestart", "waitingforstats", "preendofgame"];

// The phase row's label for each gameflow phase as answered; a phase without one shows no row.
const PHASE_DISPLAY = new Map([
  ["Lobby", "In Lobby"],
  ["Matchmaking", "In Queue"],
  ["ReadyCheck", "Match Found"],
  ["ChampSelect", "Champ Select"],
  ["GameStart", "Loading"],
  ["InProgress", "In Game"],
  ["WaitingForStats", "Post Game"],
  ["PreEndOfGame", "Post Game"],
  ["EndOfGame", "End of Game"],
  ["Reconnect", "Disconnected"],
  ["Rehearsal", "Rehearsal"],
]);
const CS_PHASE_DISPLAY = new Map([
  ["PLANNING", "Declaring intent"],
  ["BAN_PICK", "Bans & Picks"],
  ["FINALIZATION", "Locked in"],
]);

// The client answers in any order and at any speed. Each read is numbered when it is asked, by kind;
// its answer is used only when no newer answer of that kind has been used and the client has not been
// lost since it was asked, so a late answer never puts the page back to an older state.
const clientReads = {
  probe: { asked: 0, used: 0 },
  gameState: { asked: 0, used: 0 },
  account: { asked: 0, used: 0 },
};

function askClient(kind) {
  const reads = clientReads[kind];
  reads.asked += 1;
  return { kind, number: reads.asked, losses: clientLosses };
}

// True when the answer to this read is still the client's latest word, which it then becomes.
function answerIsCurrent(read) {
  const reads = clientReads[read.kind];
  if (read.number < reads.used || read.losses !== clientLosses) return false;
  reads.used = read.number;
  return true;
}

// Arms the next probe; the next one is armed only once this one has finished, so probes never pile up.
function schedulePoll() {
  const delay = currentGamePhase === "champselect" ? POLL_FAST : POLL_NORMAL;
  setTimeout(() => {
    checkLcu().catch(pageFault).then(schedulePoll);
  }, delay);
}

// One client probe. It does not wait for the account or game-state reads it starts.
async function checkLcu() {
  const read = askClient("probe");
  const probe = await settle(() => invoke("get_lcu_status"));
  if (!answerIsCurrent(read)) return;
  if (probe.ok) clientReachable();
  else clientProbeFailed();
}

function setClientStatus(state, text) {
  const dot = byId("status-dot");
  if (dot.className !== "status-dot " + state) dot.className = "status-dot " + state;
  setText("status-text", text);
}

function logoLetter() {
  return document.querySelector(".header-center .logo-o");
}

function clientReachable() {
  lcuFailCount = 0;
  if (!lcuConnected) {
    lcuConnected = true;
    clientSeen = true;
    // What the client is doing is known from its first game-state answer on.
    gamePhaseKnown = false;
    lastClientPhase = null;
    setClientStatus("connected", "Connected");
    logoLetter().classList.add("alive");
    background(openForLeague);
  }
  if (linkedAccount === null) background(detectAndLink);
  background(checkGameState);
}

function clientProbeFailed() {
  lcuFailCount += 1;
  if (lcuFailCount < LCU_FAIL_THRESHOLD) return;
  // The client was just lost, or found absent for the first time: the moment to look at a held update.
  const changed = lcuConnected || !gamePhaseKnown;
  if (lcuConnected) {
    lcuConnected = false;
    clientLosses += 1;
    linkedAccount = null;
    // Nothing of the client is under way any more; its next answers start from here.
    currentGamePhase = "idle";
    setShown("riot-id", false);
    setShown("game-phase", false);
    setShown("champ-picked-banner", false);
    setShown("connector-middle", true);
    setShown("idle-hint", true);
    logoLetter().classList.remove("alive");
    relaySend({ type: "account_disconnected" }).catch(() => {});
  }
  setClientStatus("disconnected", "Disconnected");
  // No client (lost, or not there at start-up): whether a game runs without it decides for a held
  // update; the update timer looks again later.
  gamePhaseKnown = true;
  if (changed) background(offerHeldUpdate);
}

// The page's phase key: lower case, "idle" for none.
function phaseKey(phase) {
  return !phase || phase === "None" ? "idle" : phase.toLowerCase();
}

function hidePhaseRow() {
  setShown("game-phase", false);
  byId("game-phase").removeAttribute("data-phase");
  setShown("champ-picked-banner", false);
}

async function checkGameState() {
  const read = askClient("gameState");
  const answer = await settle(() => invoke("get_game_state"));
  if (!answerIsCurrent(read)) return;
  if (answer.ok) handleGameState(answer.value);
  else gameStateFailed();
}

function gameStateFailed() {
  hidePhaseRow();
  setShown("connector-middle", true);
  setShown("idle-hint", true);
}

// Handles one answer against the page's state at the moment it arrives.
function handleGameState(answer) {
  const state = answer !== null && typeof answer === "object" ? answer : {};
  const phase = typeof state.phase === "string" ? state.phase : "";
  const oldPhase = currentGamePhase;
  currentGamePhase = phaseKey(phase);
  gamePhaseKnown = true;
  lastClientPhase = currentGamePhase;

  if (SURFACE_PHASES.includes(currentGamePhase) && currentGamePhase !== oldPhase) background(surfaceIfBuried);
  if (IN_GAME_PHASES.includes(oldPhase) && !IN_GAME_PHASES.includes(currentGamePhase)) gamesSyncSoon();
  background(offerHeldUpdate);

  const label = PHASE_DISPLAY.get(phase);
  if (!label) {
    hidePhaseRow();
    return;
  }
  const row = byId("game-phase");
  setShown("game-phase", true);
  if (row.getAttribute("data-phase") !== phase) row.setAttribute("data-phase", phase);
  setShown("idle-hint", false);
  setText("phase-label", phaseLabel(phase, state.champ_select_phase, label));

  background(updateChampPickedBanner, phase, state);
  pushToRelay(phase, state);
}

function phaseLabel(phase, subPhase, label) {
  if (phase === "ChampSelect" && typeof subPhase === "string" && subPhase !== "") {
    return CS_PHASE_DISPLAY.get(subPhase) || label;
  }
  return label;
}

// Brings the window forward; every step runs, whatever the one before it answered.
async function surfaceWindow() {
  await settle(() => appWindow.unminimize());
  await settle(() => appWindow.show());
  await settle(() => appWindow.setFocus());
  await settle(() => appWindow.requestUserAttention("critical"));
}

// Surfaces only when the client's window covers ours (a failed answer counts as covered).
async function surfaceIfBuried() {
  const covers = await settle(() => invoke("league_covers_us"));
  if (!covers.ok || covers.value === true) await surfaceWindow();
}

// When the client is first reached and Open with League is on.
async function openForLeague() {
  if (!openWithLeague) return;
  const visible = await settle(() => appWindow.isVisible());
  const minimized = await settle(() => appWindow.isMinimized());
  const isVisible = !visible.ok || visible.value !== false;
  const isMinimized = minimized.ok && minimized.value === true;
  if (!isVisible || isMinimized) await surfaceWindow();
  else await surfaceIfBuried();
}

function benchmarkText(result) {
  return [
    "LCU Benchmark",
    "",
    "Avg: " + result.avg_ms + "ms",
    "Min: " + result.min_ms + "ms | Max: " + result.max_ms + "ms",
    "RAM: " + result.process_memory_mb + "MB",
  ].join("\n");
}

function installBenchmarkKey() {
  document.addEventListener("keydown", (event) => {
    // A key taken by another control (the hotkey recorder) is not a benchmark request.
    if (event.defaultPrevented || byId("overlay-key").classList.contains("recording")) return;
    if (!event.ctrlKey || !event.shiftKey || event.key !== "B") return;
    invoke("bench_lcu").then((result) => {
      if (result && typeof result === "object") window.alert(benchmarkText(result));
    }, () => {});
  });
}
