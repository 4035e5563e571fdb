// The rune strip: the rune page that wins most on the champion in champion select, from the service's
// statistics, drawn with the static rune data.

let lastRuneKey = null;           // champion "|" role asked last
let shownRunePage = null;         // the page painted last (null: none)
const runeRequests = new Map();   // key -> promise of the first rune page or null (a failure is dropped)

function fetchRunePage(name, role) {
  let url = API_BASE + "/?endpoint=rune_build&champion=" + encodeURIComponent(name);
  if (role) url += "&role=" + encodeURIComponent(role);
  return fetchJson(url, { credentials: "include" }).then((answer) =>
    answer && Array.isArray(answer.pages) && answer.pages[0] ? answer.pages[0] : null);
}

async function loadRunes(name, role) {
  const key = (name || "") + "|" + (role || "");
  if (key === lastRuneKey) return;
  lastRuneKey = key;
  if (!name) {
    shownRunePage = null;
    paintRunes(null);
    return;
  }
  if (!runeRequests.has(key)) runeRequests.set(key, fetchRunePage(name, role));
  try {
    const page = await runeRequests.get(key);
    if (lastRuneKey !== key) return;
    shownRunePage = page;
    paintRunes(page);
  } catch (error) {
    runeRequests.delete(key);
    if (lastRuneKey !== key) return;
    shownRunePage = null;
    paintRunes(null);
  }
}

function runeDataArrived() {
  if (lastRuneKey !== null) paintRunes(shownRunePage);
}

// Shows a rune or tree image, or hides the element when the rune data does not know the id.
function runeImg(image, runeId) {
  const rune = runeIconMap.get(Number(runeId));
  if (!rune) {
    image.style.display = "none";
    return image;
  }
  image.src = runeIconUrl(rune.icon);
  image.title = rune.name;
  image.style.display = "";
  return image;
}

function runePerkImages(ids) {
  return (Array.isArray(ids) ? ids : []).filter((id) => runeIconMap.has(Number(id))).map((id) => {
    const image = document.createElement("img");
    image.className = "rune-perk";
    image.alt = "";
    return runeImg(image, id);
  });
}

function paintRunes(page) {
  if (!page || !runeDataLoaded) {
    setShown("rune-strip", false);
    return;
  }
  runeImg(byId("rune-keystone"), page.keystone);
  runeImg(byId("rune-sub-style"), page.sub && page.sub.style);
  const primary = page.primary && Array.isArray(page.primary.perks) ? page.primary.perks.slice(1) : [];
  byId("rune-perks").replaceChildren(...runePerkImages(primary));
  byId("rune-subs").replaceChildren(...runePerkImages(page.sub && page.sub.perks));
  const games = page.games ?? 0;
  setText("rune-meta", page.winrate + "%" + " · " + games + (games === 1 ? " game" : " games"));
  setShown("rune-strip", true);
}
