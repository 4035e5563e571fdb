// The real client captures as get_game_state answers: the champion-select series, the live games.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { fixture } = require("./harness.js");

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, "utf8"));
}

// {phase: "ChampSelect", champ_select_phase, data}: the champion-select sessions in capture order.
function champSelectAnswers() {
  const dir = fixture("lcu");
  return fs.readdirSync(dir).filter((f) => /^cs-.*\.json$/.test(f)).sort().map((f) => {
    const session = readJson(path.join(dir, f));
    const timerPhase = session && session.timer && session.timer.phase;
    return { champ_select_phase: typeof timerPhase === "string" ? timerPhase : "UNKNOWN", data: session, phase: "ChampSelect" };
  });
}

// {phase: "InProgress", data}: the live game captures.
function liveGameAnswers() {
  const dir = fixture("lcu");
  return fs.readdirSync(dir).filter((f) => /^allgamedata-.*\.json$/.test(f)).sort()
    .map((f) => ({ data: readJson(path.join(dir, f)), phase: "InProgress" }));
}

module.exports = { champSelectAnswers, liveGameAnswers };
