// The game's public static data (versions, rune trees, champions), fetched once per run, and the image
// addresses built from it. Every fetch fails silently: the banner then shows what it can without it.

const CDN = API_BASE + "/champ_icon.php?px=32&id=";
const RUNE_CDN = STATIC_DATA_BASE + "/cdn/img/";
const ITEM_CDN_FALLBACK_VERSION = "15.1.1";

let ddVersion = null;
let runeDataLoaded = false;
const runeIconMap = new Map();     // tree or rune id -> {icon, name}
const champDataMap = new Map();    // numeric champion id -> {slug, name}
const champIdByName = new Map();   // display name and static-data id -> numeric champion id

async function fetchJson(url, options) {
  const response = await fetch(url, options);
  if (!response.ok) throw new Error("HTTP " + response.status);
  return response.json();
}

function champIconUrl(championId) {
  return CDN + encodeURIComponent(String(championId)) + ".png";
}

function runeIconUrl(iconPath) {
  return RUNE_CDN + iconPath;
}

function itemIconUrl(itemId) {
  const version = ddVersion || ITEM_CDN_FALLBACK_VERSION;
  return STATIC_DATA_BASE + "/cdn/" + encodeURIComponent(version) + "/img/item/"
    + encodeURIComponent(String(itemId)) + ".png";
}

async function latestStaticVersion() {
  const versions = await fetchJson(STATIC_DATA_BASE + "/api/versions.json");
  if (!Array.isArray(versions) || typeof versions[0] !== "string" || versions[0] === "") {
    throw new Error("no version");
  }
  return versions[0];
}

function staticDataUrl(version, file) {
  return STATIC_DATA_BASE + "/cdn/" + encodeURIComponent(version) + "/data/en_US/" + file;
}

function rememberRune(record) {
  if (record && record.id !== undefined && typeof record.icon === "string") {
    runeIconMap.set(Number(record.id), { icon: record.icon, name: String(record.name || "") });
  }
}

async function loadRuneData() {
  try {
    const version = await latestStaticVersion();
    const trees = await fetchJson(staticDataUrl(version, "runesReforged.json"));
    if (!Array.isArray(trees)) return;
    for (const tree of trees) {
      rememberRune(tree);
      for (const slot of (tree && Array.isArray(tree.slots) ? tree.slots : [])) {
        for (const rune of (slot && Array.isArray(slot.runes) ? slot.runes : [])) rememberRune(rune);
      }
    }
    runeDataLoaded = true;
    // A rune page asked for before the data arrived is painted now.
    runeDataArrived();
  } catch (error) {
    // Without rune data the strip stays hidden.
  }
}

function champSlug(staticId) {
  const slug = String(staticId).toLowerCase();
  return slug === "monkeyking" ? "wukong" : slug;
}

async function loadChampionData() {
  try {
    const version = await latestStaticVersion();
    ddVersion = version;
    const champions = await fetchJson(staticDataUrl(version, "champion.json"));
    const records = champions && typeof champions.data === "object" && champions.data ? champions.data : {};
    for (const record of Object.values(records)) {
      const id = Number(record && record.key);
      if (!Number.isInteger(id) || id <= 0 || typeof record.id !== "string") continue;
      const name = typeof record.name === "string" ? record.name : record.id;
      champDataMap.set(id, { slug: champSlug(record.id), name });
      champIdByName.set(name, id);
      champIdByName.set(record.id, id);
    }
  } catch (error) {
    // Without champion data names read as the game gives them and there is no build link.
  }
}
