// The live boards: the items the player holds, the build that wins most on the champion (from the service's
// statistics) and one row per enemy. Rows, icons and item rows are rebuilt only when what they show changes.

const BUILD_ITEMS_SHOWN = 6;

let lastBuildKey = null;          // champion "|" role asked last
let shownBuildIds = null;         // the winners' ids shown in build-items
let enemyCast = null;             // the foes' champion names shown in the board
const buildRequests = new Map();  // key -> promise of the item statistics (a failure is dropped)

// An item picture; removed when it has no art (a trinket or a retired item), which would read as an empty slot.
function itemImg(itemId, tooltip) {
  const image = document.createElement("img");
  image.className = "item-icon";
  image.alt = "";
  image.title = tooltip || "";
  image.addEventListener("error", () => image.remove());
  image.src = itemIconUrl(itemId);
  return image;
}

function heldItemIds(items) {
  return (Array.isArray(items) ? items : []).filter((item) => item && Number(item.itemID));
}

function paintHeldItems(items) {
  const row = byId("item-held");
  const held = heldItemIds(items);
  row.replaceChildren(...held.map((item) => itemImg(item.itemID, item.displayName)));
  setShown("item-strip", held.length > 0);
}

function paintBuild(answer) {
  const winners = answer && Array.isArray(answer.winners) ? answer.winners.filter((w) => w && w.id !== undefined) : [];
  if (winners.length === 0) {
    setShown("my-build", false);
    return;
  }
  setShown("my-build", true);
  const ids = winners.map((w) => w.id).join(",");
  if (ids !== shownBuildIds) {
    shownBuildIds = ids;
    byId("build-items").replaceChildren(...winners.slice(0, BUILD_ITEMS_SHOWN)
      .map((w) => itemImg(w.id, w.winrate + "% over " + w.games + " games")));
  }
  setText("build-meta", answer.games ? answer.games + " games" : "");
}

function fetchItemBuild(name) {
  const url = API_BASE + "/?endpoint=item_build&champion=" + encodeURIComponent(name);
  return fetchJson(url, { credentials: "include" });
}

async function loadMyBuild(name, role) {
  const key = (name || "") + "|" + (role || "");
  if (key === lastBuildKey) return;
  lastBuildKey = key;
  if (!name) {
    setShown("my-build", false);
    return;
  }
  // The role is part of the key only; the service's item statistics are per champion.
  if (!buildRequests.has(key)) buildRequests.set(key, fetchItemBuild(name));
  try {
    const answer = await buildRequests.get(key);
    if (lastBuildKey === key) paintBuild(answer);
  } catch (error) {
    buildRequests.delete(key);
    if (lastBuildKey === key) setShown("my-build", false);
  }
}

function enemyScore(player) {
  const scores = player.scores && typeof player.scores === "object" ? player.scores : {};
  return (scores.kills ?? 0) + "/" + (scores.deaths ?? 0) + "/" + (scores.assists ?? 0)
    + " · " + (scores.creepScore ?? 0) + "cs · " + (player.level ?? 1);
}

function enemyRow() {
  const row = document.createElement("div");
  row.className = "enemy-row";
  const icon = document.createElement("div");
  icon.className = "enemy-icon";
  icon.title = "";
  const score = document.createElement("span");
  score.className = "enemy-score";
  const items = document.createElement("div");
  items.className = "enemy-items";
  row.append(icon, score, items);
  return row;
}

function paintEnemyRow(row, foe) {
  const [icon, score, items] = row.children;
  const id = champIdByName.get(foe.championName);
  setPicture(icon, id !== undefined ? champIconUrl(id) : "");
  const name = String(foe.championName ?? "");
  if (icon.title !== name) icon.title = name;
  const line = enemyScore(foe);
  if (score.textContent !== line) score.textContent = line;
  const held = heldItemIds(foe.items);
  const ids = held.map((item) => item.itemID).join(",");
  if (items.dataset.ids !== ids) {
    items.dataset.ids = ids;
    items.replaceChildren(...held.map((item) => itemImg(item.itemID, item.displayName)));
  }
}

function paintEnemies(data, me) {
  const players = Array.isArray(data.allPlayers) ? data.allPlayers : [];
  // The other side is whichever is not the player's, never a fixed one.
  const foes = players.filter((p) => p && p.team && p.team !== me.team && heldItemIds(p.items).length > 0);
  setShown("idle-hint", false);
  const board = byId("enemy-board");
  if (foes.length === 0) {
    setShown("enemy-board", false);
    enemyCast = null;
    return;
  }
  setShown("enemy-board", true);
  const cast = foes.map((foe) => foe.championName).join("|");
  if (cast !== enemyCast || board.children.length !== foes.length) {
    enemyCast = cast;
    board.replaceChildren(...foes.map(() => enemyRow()));
  }
  foes.forEach((foe, index) => paintEnemyRow(board.children[index], foe));
}
