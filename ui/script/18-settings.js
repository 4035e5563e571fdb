// Open with League and the theme.

const THEME_ORDER = ["system", "dark", "light"];
const THEME_OPTION_WIDTH = 26; // px: one option button of the theme switch; the stylesheet uses the same width
const LIGHT_SCHEME_QUERY = "(prefers-color-scheme: light)";

function setOpenWithLeague(on) {
  openWithLeague = on;
  storeSet(SETTINGS_KEYS.openWithLeague, on ? "1" : "0");
  background(applyOpenWithLeague);
}

// Paints the switch, lets the close button hide the window while on, and writes the start-up entry at
// every launch, so a program moved to a new path is registered again. Every failure is ignored.
async function applyOpenWithLeague() {
  const on = openWithLeague;
  setSwitch(byId("open-with-league-toggle"), on);
  await settle(() => invoke("set_close_hides", { on }));
  if (autostart) {
    await settle(() => (on ? autostart.enable() : autostart.disable()));
  } else {
    await settle(() => invoke(on ? "plugin:autostart|enable" : "plugin:autostart|disable"));
  }
}

function resolvedTheme(choice) {
  if (choice === "light") return "light";
  if (choice === "system" && window.matchMedia(LIGHT_SCHEME_QUERY).matches) return "light";
  return "dark";
}

function applyTheme() {
  document.documentElement.setAttribute("data-theme", resolvedTheme(connectorTheme));
  for (const option of document.querySelectorAll("[data-theme-opt]")) {
    option.classList.toggle("active", option.getAttribute("data-theme-opt") === connectorTheme);
  }
  const position = Math.max(0, THEME_ORDER.indexOf(connectorTheme));
  byId("theme-pill").style.transform = `translateX(${position * THEME_OPTION_WIDTH}px)`;
  // The framed live page learns the theme only from its address.
  background(refreshLivePaneForTheme);
}

function installThemeListeners() {
  byId("theme-switch").addEventListener("click", (event) => {
    const option = event.target instanceof Element ? event.target.closest("[data-theme-opt]") : null;
    if (!option || !byId("theme-switch").contains(option)) return;
    connectorTheme = option.getAttribute("data-theme-opt");
    storeSet(SETTINGS_KEYS.theme, connectorTheme);
    applyTheme();
  });
  window.matchMedia(LIGHT_SCHEME_QUERY).addEventListener("change", () => {
    if (connectorTheme === "system") applyTheme();
  });
}
