// Where the window may be put back: a position kept while it lies on a monitor the user can see, else
// brought inside the primary monitor's work area (a monitor unplugged since, a position read while the
// window was away from every screen).

// A monitor's work area (without panels and docks), or its whole area where no work area is known.
function monitorWorkArea(monitor) {
  const area = monitor && monitor.workArea ? monitor.workArea : monitor;
  if (!area || !area.position || !area.size) return null;
  return { x: area.position.x, y: area.position.y, width: area.size.width, height: area.size.height };
}

function rectanglesOverlap(a, b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

function clampInto(value, low, high) {
  return Math.max(low, Math.min(value, high));
}

// The monitors as the shell reports them, or null when it cannot say (then nothing is moved on a guess).
async function readMonitors() {
  if (typeof appWindow.availableMonitors !== "function") return null;
  const listed = await settle(() => appWindow.availableMonitors());
  if (!listed.ok || !Array.isArray(listed.value)) return null;
  const areas = listed.value.map(monitorWorkArea).filter((area) => area !== null);
  return areas.length > 0 ? areas : null;
}

async function primaryWorkArea(fallback) {
  if (typeof appWindow.primaryMonitor !== "function") return fallback;
  const primary = await settle(() => appWindow.primaryMonitor());
  return (primary.ok && monitorWorkArea(primary.value)) || fallback;
}

// The position to put the window at for a wanted one: the same while any part of the window would lie
// on a monitor's work area; otherwise the nearest place inside the primary monitor's work area.
async function reachablePosition(position) {
  const monitors = await readMonitors();
  if (monitors === null) return position;
  const size = await settle(() => appWindow.outerSize());
  const width = size.ok && size.value ? size.value.width : 0;
  const height = size.ok && size.value ? size.value.height : 0;
  const box = { x: position.x, y: position.y, width: Math.max(1, width), height: Math.max(1, height) };
  if (monitors.some((area) => rectanglesOverlap(box, area))) return position;
  const area = await primaryWorkArea(monitors[0]);
  return {
    x: Math.round(clampInto(position.x, area.x, area.x + area.width - width)),
    y: Math.round(clampInto(position.y, area.y, area.y + area.height - height)),
  };
}
