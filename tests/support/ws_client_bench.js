// The npm "ws" client side of bench_relay: connects to wss://127.0.0.1:PORT/ws trusting
// CA_FILE and sends the messages of MESSAGES_FILE (one JSON text per line), each parsed
// and written with JSON.stringify. The first WARM_UP messages go out untimed (half awaited,
// half at once); then the rest, first one at a time (each send awaited), then all at once.
// Prints {"mode","i","t"} per timed send with t = the monotonic clock in ns at the call,
// after the timed loops.
// Usage: node ws_client_bench.js PORT CA_FILE MESSAGES_FILE [WARM_UP]
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const [port, caFile, messagesFile, warmArg] = process.argv.slice(2);
const all = fs.readFileSync(messagesFile, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
const warm = Number(warmArg || 0);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const ws = new WebSocket(`wss://127.0.0.1:${port}/ws`, { ca: fs.readFileSync(caFile) });

const send = (m) => new Promise((resolve, reject) => ws.send(JSON.stringify(m), (e) => (e ? reject(e) : resolve())));

// Awaits each of `msgs` in turn, then sends `burst` all at once; answers the call times.
async function sendBoth(msgs, burst) {
  const seq = [];
  for (const m of msgs) {
    seq.push(process.hrtime.bigint());
    await send(m);
  }
  const t1 = process.hrtime.bigint();
  const starts = [];
  const pending = [];
  for (const m of burst) {
    starts.push(process.hrtime.bigint());
    pending.push(send(m));
  }
  await Promise.all(pending);
  return { seq, t1, starts, t2: process.hrtime.bigint() };
}

ws.on('open', async () => {
  const w = all.slice(0, warm);
  await sendBoth(w.slice(0, w.length / 2), w.slice(w.length / 2));
  const messages = all.slice(warm);
  const half = messages.length / 2;
  const r = await sendBoth(messages.slice(0, half), messages.slice(half));
  const lines = [];
  r.seq.forEach((t, i) => lines.push({ mode: 'seq', i, t: String(t) }));
  r.starts.forEach((t, k) => lines.push({ mode: 'burst', i: half + k, t: String(t) }));
  lines.push({ done: true, seq_ns: String(r.t1 - r.seq[0]), burst_ns: String(r.t2 - r.t1) });
  // Closes once every line is written: the exit on close must not cut the output short.
  process.stdout.write(lines.map((l) => JSON.stringify(l) + '\n').join(''), () => ws.close());
});
ws.on('close', () => process.exit(0));
ws.on('error', (e) => { out({ error: String(e) }); process.exit(1); });
