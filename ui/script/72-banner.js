// The champion banner: the player's champion in champion select (locked, or hovered before the lock) and in
// a game (position, level, score), with the build link. Repainted on every game-state answer, so only what
// changed is written.

const POSITION_LABELS = new Map([
  ["top", "TOP"], ["jungle", "JGL"], ["middle", "MID"], ["bottom", "ADC"], ["utility", "SUP"],
]);

function positionLabel(position) {
  return typeof position === "string" ? POSITION_LABELS.get(position.toLowerCase()) || "" : "";
}

function upperRole(position) {
  return typeof position === "string" ? position.toUpperCase() : "";
}

// A picture block's background, written only when its address changes.
function setPicture(element, url) {
  if ((element.dataset.src || "") === url) return;
  element.dataset.src = url;
  element.style.backgroundImage = url ? 'url("' + url + '")' : "";
}

function setPickedChampion(name, slug) {
  setText("picked-champ-name", name);
  byId("picked-champ-line").dataset.slug = slug;
}

function hideBanner() {
  setShown("champ-picked-banner", false);
  setShown("item-strip", false);
  setShown("my-build", false);
}

function updateChampPickedBanner(phase, answer) {
  const data = answer && typeof answer.data === "object" && answer.data !== null ? answer.data : null;
  if (phase === "InProgress" && data) {
    paintInGame(data);
    return;
  }
  if (phase !== "ChampSelect" || !data) {
    hideBanner();
    setShown("enemy-board", false);
    lastBuildKey = null;
    setShown("idle-hint", true);
    loadRunes("", "");
    return;
  }
  paintChampSelect(data);
}

function paintChampSelect(data) {
  setShown("item-strip", false);
  const team = Array.isArray(data.myTeam) ? data.myTeam : [];
  const me = team.find((entry) => entry && entry.cellId === data.localPlayerCellId);
  let locked = 0;
  let champion = 0;
  if (me) {
    locked = Number(me.championId) || 0;
    champion = locked > 0 ? locked : getHoverChampionId(data, me.cellId);
  }
  if (!(champion > 0)) {
    setShown("champ-picked-banner", false);
    loadRunes("", "");
    return;
  }
  setPicture(byId("picked-icon"), champIconUrl(champion));
  // A hover is drawn faded, so that it never reads as a lock.
  byId("champ-picked-banner").classList.toggle("hovering", !(locked > 0));
  setText("picked-position", positionLabel(me.assignedPosition));
  const info = champDataMap.get(champion);
  setPickedChampion(info ? info.name : "...", info ? info.slug : "");
  setShown("champ-picked-banner", true);
  loadRunes(info ? info.name : "", upperRole(me.assignedPosition));
}

// The champion the player's pick wheel rests on before the lock, or 0.
function getHoverChampionId(data, cellId) {
  const groups = Array.isArray(data.actions) ? data.actions : [];
  for (const group of groups) {
    for (const action of (Array.isArray(group) ? group : [])) {
      if (action && action.actorCellId === cellId && action.type === "pick" && action.completed === false
          && Number(action.championId) > 0) {
        return Number(action.championId);
      }
    }
  }
  return 0;
}

function cutAtTag(text) {
  return String(text).split("#")[0];
}

// The live data's own player: by riot id or summoner name, else by the name before the "#".
function localLivePlayer(data) {
  const players = Array.isArray(data.allPlayers) ? data.allPlayers.filter((p) => p && typeof p === "object") : [];
  const active = data.activePlayer && typeof data.activePlayer === "object" ? data.activePlayer : {};
  const keys = [active.riotId, active.summonerName].filter((key) => typeof key === "string" && key !== "");
  for (const key of keys) {
    const found = players.find((p) => p.riotId === key || p.summonerName === key);
    if (found) return found;
  }
  const wanted = cutAtTag(keys[0] || "");
  return players.find((p) => cutAtTag(p.riotId || p.summonerName || "") === wanted) || null;
}

function scoreLine(player) {
  const parts = [];
  const position = positionLabel(player.position);
  if (position) parts.push(position);
  if (player.level !== undefined && player.level !== null && Number(player.level) !== 0) parts.push("Lv " + player.level);
  const scores = player.scores;
  if (scores && typeof scores === "object" && "kills" in scores) {
    parts.push(scores.kills + "/" + (scores.deaths ?? 0) + "/" + (scores.assists ?? 0));
  }
  return parts.join("  ");
}

function paintInGame(data) {
  const me = localLivePlayer(data);
  if (!me || !me.championName) {
    hideBanner();
    loadRunes("", "");
    return;
  }
  const id = champIdByName.get(me.championName);
  if (id !== undefined) setPicture(byId("picked-icon"), champIconUrl(id));
  byId("champ-picked-banner").classList.remove("hovering");
  setText("picked-position", scoreLine(me));
  const info = id !== undefined ? champDataMap.get(id) : undefined;
  setPickedChampion(info ? info.name : me.championName, info ? info.slug : "");
  setShown("champ-picked-banner", true);
  loadRunes("", "");
  paintHeldItems(me.items);
  loadMyBuild(info ? info.name : me.championName, upperRole(me.position));
  paintEnemies(data, me);
}

function installBuildLink() {
  const line = byId("picked-champ-line");
  line.addEventListener("click", () => {
    const slug = line.dataset.slug;
    if (!slug) return;
    const url = BUILD_SITE_BASE + "/lol/champions/" + encodeURIComponent(slug) + "/build?region=kr";
    background(() => settle(() => invoke("open_browser", { url })));
  });
}
