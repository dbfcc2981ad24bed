#!/usr/bin/env node
// Page latency of quellmark-compare beside a flood of hostile local clients,
// against the same server unloaded, in one invocation:
//  - the workbench's kind of request: 65,536-frame pages at random starts,
//    one at a time over a keep-alive connection, honouring 503 + Retry-After
//    as the page worker does (time to the last byte, retries included),
//    and GET /session;
//  - the flood: 256 clients that ask for the largest page and never read,
//    64 that read it a few KiB a second, and 8 that send HEAD and POST to
//    the page route as fast as they are answered; a flood client the server
//    lets go comes straight back.
// Prints median, p90 and worst latency alone and beside the flood with the
// ratio of the medians, and the server's resident memory (VmRSS) before the
// flood, at its peak during it and after it; asserts nothing. Given several
// build directories (say, before and after a change), runs each in turn.
//
// Usage: node bench/page_flood.mjs [build-dir ...]   (default: builds a Release binary in build/release)
// Environment: BENCH_PAGES (default 30), BENCH_KEEP=1 keeps the inputs.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';
import net from 'node:net';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const pages = Number(process.env.BENCH_PAGES ?? 30);
const pageFrames = 65536;
const largestFrames = 1048576;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function binaries() {
  if (process.argv.length > 2) return process.argv.slice(2).map((dir) => join(resolve(dir), 'quellmark-compare'));
  const build = join(root, 'build', 'release');
  execFileSync(join(root, 'scripts', 'install-deps'), { stdio: ['ignore', 2, 2] });
  execFileSync('cmake', ['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DQM_BUILD_TESTS=OFF'], { stdio: ['ignore', 2, 2] });
  execFileSync('cmake', ['--build', build, '--target', 'quellmark-compare', '-j2'], { stdio: ['ignore', 2, 2] });
  return [join(build, 'quellmark-compare')];
}

// 24-bit stereo noise at 48 kHz: its largest page is 8 MiB of 32-bit samples.
function writeNoiseWav(path, seconds, seed) {
  const rate = 48000;
  const frames = seconds * rate;
  const data = Buffer.alloc(frames * 2 * 3);
  let state = seed >>> 0;
  for (let i = 0; i < frames * 2; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    data.writeIntLE((state >>> 8) - 0x800000, i * 3, 3);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 6, 28);
  header.writeUInt16LE(6, 32);
  header.writeUInt16LE(24, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

function start(bin, args, env) {
  const child = spawn(bin, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  return new Promise((resolveStart, reject) => {
    let stdout = '';
    child.stdout.on('data', (d) => {
      stdout += d;
      const m = stdout.match(/http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32})\n/);
      if (m) resolveStart({ child, port: Number(m[1]), token: m[2] });
    });
    child.on('exit', (code) => reject(new Error(`exited ${code}: ${stderr}`)));
  });
}

function get(agent, server, path) {
  return new Promise((resolveGet, reject) => {
    http.get({
      host: '127.0.0.1', port: server.port, path, agent,
      headers: { Cookie: `quellmark-${server.port}=${server.token}` },
    }, (response) => {
      const parts = [];
      response.on('data', (d) => parts.push(d));
      response.on('end', () => resolveGet({ status: response.statusCode, headers: response.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}

// A page as the page worker asks for it: a 503 is retried after the time it names.
async function workerPage(agent, server, path) {
  for (;;) {
    const answer = await get(agent, server, path);
    if (answer.status !== 503) return answer;
    await sleep(1000 * Number(answer.headers['retry-after'] ?? 1));
  }
}

function residentKib(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
  return Number(line.split(/\s+/)[1]);
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9), worst: sorted[sorted.length - 1] };
}

async function timePages(agent, server, audio, laneFrames, seed) {
  const pageTimes = [];
  const sessionTimes = [];
  let state = seed >>> 0;
  for (let i = 0; i < pages; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    const startFrame = Math.floor((state / 4294967296) * (laneFrames - pageFrames));
    let begin = process.hrtime.bigint();
    const answer = await workerPage(agent, server, `${audio}/pcm?start=${startFrame}&frames=${pageFrames}`);
    pageTimes.push(Number(process.hrtime.bigint() - begin) / 1e6);
    if (answer.status !== 200) throw new Error(`status ${answer.status}: ${answer.body}`);
    begin = process.hrtime.bigint();
    await get(agent, server, '/session');
    sessionTimes.push(Number(process.hrtime.bigint() - begin) / 1e6);
  }
  return { page: summary(pageTimes), session: summary(sessionTimes) };
}

// Hostile clients that come straight back whenever the server lets them go.
function flood(server, largest) {
  const sockets = new Set();
  let running = true;
  const cookie = `Cookie: quellmark-${server.port}=${server.token}\r\n`;
  const head = (method, extra = '') =>
    `${method} ${largest} HTTP/1.1\r\nHost: 127.0.0.1:${server.port}\r\n${cookie}${extra}\r\n`;
  const open = (onConnect) => {
    if (!running) return;
    const socket = net.connect(server.port, '127.0.0.1', () => onConnect(socket));
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => {
      sockets.delete(socket);
      if (running) setTimeout(() => open(onConnect), 10);
    });
  };
  const neverRead = (socket) => {
    socket.write(head('GET'));
    socket.pause();
  };
  const trickle = (socket) => {
    socket.write(head('GET'));
    socket.pause();
    // One read a second: a chunk of at most 64 KiB, then paused again.
    socket.on('data', () => socket.pause());
    const timer = setInterval(() => socket.resume(), 1000);
    socket.on('close', () => clearInterval(timer));
  };
  const wrongMethods = (socket) => {
    const ask = () => {
      if (!running) return socket.destroy();
      socket.write(head('HEAD'));
      socket.write(head('POST', 'Content-Length: 65536\r\n') + 'x'.repeat(65536));
    };
    // Each answer ends its connection: the client comes back with the next pair.
    socket.on('data', () => {});
    ask();
  };
  for (let i = 0; i < 256; i++) open(neverRead);
  for (let i = 0; i < 64; i++) open(trickle);
  for (let i = 0; i < 8; i++) open(wrongMethods);
  return () => {
    running = false;
    for (const socket of sockets) socket.destroy();
  };
}

async function benchOne(bin, work) {
  const cache = join(work, `cache-${Math.random().toString(36).slice(2)}`);
  const server = await start(bin, [join(work, 'a.wav'), join(work, 'b.wav')], { XDG_CACHE_HOME: cache });
  try {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    const document = JSON.parse((await get(agent, server, '/session')).body);
    const audio = document.candidates.find((c) => c.label === 'A').audio;
    const first = await get(agent, server, `${audio}/pcm?start=0&frames=1`);
    const laneFrames = Number(first.headers['x-quellmark-lane-frames']);
    const alone = await timePages(agent, server, audio, laneFrames, 7);
    const before = residentKib(server.child.pid);
    let peak = before;
    const sampler = setInterval(() => { peak = Math.max(peak, residentKib(server.child.pid)); }, 50);
    const stop = flood(server, `${audio}/pcm?start=0&frames=${largestFrames}`);
    await sleep(3000);
    const beside = await timePages(agent, server, audio, laneFrames, 11);
    stop();
    await sleep(3000);
    clearInterval(sampler);
    const after = residentKib(server.child.pid);
    agent.destroy();
    return { alone, beside, before, peak, after };
  } finally {
    server.child.kill('SIGTERM');
  }
}

const work = mkdtempSync(join(tmpdir(), 'qm-bench-flood-'));
try {
  const bins = binaries();
  process.stderr.write('writing two 30-second 24-bit stereo noise lanes…\n');
  writeNoiseWav(join(work, 'a.wav'), 30, 1);
  writeNoiseWav(join(work, 'b.wav'), 30, 2);
  const fmt = (x) => x.toFixed(1).padStart(8);
  const row = (s) => `median ${fmt(s.median)}  p90 ${fmt(s.p90)}  worst ${fmt(s.worst)}`;
  const mib = (kib) => (kib / 1024).toFixed(0).padStart(6);
  for (const bin of bins) {
    process.stderr.write(`${bin}: ${pages} pages alone, then beside the flood…\n`);
    const r = await benchOne(bin, work);
    console.log(bin);
    console.log(`  ${pageFrames}-frame page, ms   alone ${row(r.alone.page)}`);
    console.log(`                          flooded ${row(r.beside.page)}   ratio ${(r.beside.page.median / r.alone.page.median).toFixed(2)}`);
    console.log(`  GET /session, ms         alone ${row(r.alone.session)}`);
    console.log(`                          flooded ${row(r.beside.session)}`);
    console.log(`  VmRSS, MiB     before ${mib(r.before)}   peak ${mib(r.peak)}   after ${mib(r.after)}`);
  }
} finally {
  if (process.env.BENCH_KEEP !== '1') rmSync(work, { recursive: true, force: true });
}
