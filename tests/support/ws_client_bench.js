// The npm "ws" client side of bench_relay: connects to wss://127.0.0.1:PORT/ws trusting
// CA_FILE and sends the messages of MESSAGES_FILE (one JSON text per line), each parsed
// and written with JSON.stringify, first one at a time (each send awaited), then all at
// once. Prints {"mode","i","t"} per send with t = the monotonic clock in ns at the call.
// Usage: node ws_client_bench.js PORT CA_FILE MESSAGES_FILE
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const [port, caFile, messagesFile] = process.argv.slice(2);
const messages = fs.readFileSync(messagesFile, 'utf8').split('\n').filter((l) => l).map((l) => JSON.parse(l));
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const ws = new WebSocket(`wss://127.0.0.1:${port}/ws`, { ca: fs.readFileSync(caFile) });

const send = (m) => new Promise((resolve, reject) => ws.send(JSON.stringify(m), (e) => (e ? reject(e) : resolve())));

ws.on('open', async () => {
  const half = messages.length / 2;
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < half; ++i) {
    const t = process.hrtime.bigint();
    await send(messages[i]);
    out({ mode: 'seq', i, t: String(t) });
  }
  const t1 = process.hrtime.bigint();
  const pending = [];
  const starts = [];
  for (let i = half; i < messages.length; ++i) {
    starts.push(process.hrtime.bigint());
    pending.push(send(messages[i]));
  }
  await Promise.all(pending);
  starts.forEach((t, k) => out({ mode: 'burst', i: half + k, t: String(t) }));
  out({ done: true, seq_ns: String(t1 - t0), burst_ns: String(process.hrtime.bigint() - t1) });
  ws.close();
});
ws.on('close', () => process.exit(0));
ws.on('error', (e) => { out({ error: String(e) }); process.exit(1); });
