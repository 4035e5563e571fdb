// The champion banner and the live boards. Stand-ins: the banner code fills these in later.

// Fetches the rune data (filled in later).
function loadRuneData() {}

// Fetches the champion data (filled in later).
function loadChampionData() {}

// Installs the banner's build-link listener (filled in later).
function installBuildLink() {}

// Updates the banner and boards from one game-state answer (filled in later).
function updateChampPickedBanner(phase, answer) {}
