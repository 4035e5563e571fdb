// Window controls and the maximized live pane. Stand-ins: the window code fills these in later.

// Installs the title-bar buttons, the resize handling and the window-resized listener (filled in later).
function installWindowControls() {}

// Switches the maximized layout with its live pane (filled in later).
function setMaximized(on) {}

// Recomputes the live pane's bottom inset (filled in later).
function fitLivePane() {}

// Refreshes the live pane when the theme changes while maximized (filled in later).
function refreshLivePaneForTheme() {}
