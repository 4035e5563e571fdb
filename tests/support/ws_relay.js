// A WSS relay built on the npm "ws" package, as a third-party peer for the relay tests.
// Usage: node ws_relay.js PORT CERT_FILE KEY_FILE
// Prints one JSON line per event on stdout ({"event":"listening"}, "connection" with the
// request's headers, "frame" with op/payload/code/reason) and takes one JSON command per
// line on stdin: {"cmd":"ping","payload":"..."}, {"cmd":"close","code":N,"reason":"..."},
// {"cmd":"close"}, {"cmd":"drop"}, {"cmd":"text","payload":"..."}; the newest connection.
'use strict';
const fs = require('fs');
const https = require('https');
const readline = require('readline');
const { WebSocketServer } = require('ws');

const [port, certFile, keyFile] = process.argv.slice(2);
const out = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const server = https.createServer({ cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) });
const wss = new WebSocketServer({ server, path: '/ws' });
let next = 0;
let newest = null;

wss.on('connection', (ws, req) => {
  const id = ++next;
  newest = ws;
  out({ event: 'connection', id, url: req.url, headers: req.rawHeaders });
  ws.on('message', (data, isBinary) =>
    out({ event: 'frame', id, op: isBinary ? 'binary' : 'text', payload: data.toString('utf8') }));
  ws.on('ping', (data) => out({ event: 'frame', id, op: 'ping', payload: data.toString('utf8') }));
  ws.on('pong', (data) => out({ event: 'frame', id, op: 'pong', payload: data.toString('utf8') }));
  ws.on('close', (code, reason) => out({ event: 'frame', id, op: 'close', code, reason: reason.toString('utf8') }));
  ws.on('error', (e) => out({ event: 'error', id, text: String(e) }));
});

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  let c;
  try { c = JSON.parse(line); } catch { return; }
  const ws = newest;
  if (!ws) return out({ event: 'done', ok: false });
  if (c.cmd === 'ping') ws.ping(Buffer.from(c.payload || ''));
  else if (c.cmd === 'text') ws.send(c.payload);
  else if (c.cmd === 'close') (c.code === undefined ? ws.close() : ws.close(c.code, c.reason || ''));
  else if (c.cmd === 'drop') ws.terminate();
  out({ event: 'done', ok: true, cmd: c.cmd });
});
process.stdin.on('end', () => process.exit(0));

server.listen(Number(port), '127.0.0.1', () => out({ event: 'listening' }));
