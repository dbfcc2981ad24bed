#!/usr/bin/env node
// Cost of one page of samples from quellmark-compare's page route, against
// the reference `flac` decoder on the same windows, in one invocation:
//  - a 16-bit stereo 44.1 kHz lane (FLAC proxy) at its own rate,
//  - a 24-bit stereo 96 kHz lane (FLAC proxy) resampled to 44.1 kHz,
//  - a 16-bit 10-channel 44.1 kHz lane (WAV proxy),
// each with 65,536-frame pages at random starts and in sequence. The route is
// timed over a keep-alive connection on 127.0.0.1 (request to last byte); the
// reference is `flac -d` seeking to the same window (process start included).
// Prints medians and 90th percentiles of the wall time, the server loop's CPU
// time per page (steadier on loaded cores), and the ratio of the route's
// median to the reference's; asserts nothing.
//
// Usage: node bench/pages.mjs [build-dir]   (default: builds a Release binary in build/release)
// Environment: BENCH_MINUTES (default 10), BENCH_PAGES (default 40), BENCH_KEEP=1 keeps the inputs.
import { spawn, execFileSync } from 'node:child_process';
import { createWriteStream, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import http from 'node:http';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const minutes = Number(process.env.BENCH_MINUTES ?? 10);
const pages = Number(process.env.BENCH_PAGES ?? 40);
const pageFrames = 65536;

function binary() {
  if (process.argv[2]) return join(resolve(process.argv[2]), 'quellmark-compare');
  const build = join(root, 'build', 'release');
  execFileSync(join(root, 'scripts', 'install-deps'), ['--bench'], { stdio: ['ignore', 2, 2] });
  execFileSync('cmake', ['-S', root, '-B', build, '-DCMAKE_BUILD_TYPE=Release', '-DQM_BUILD_TESTS=OFF'], { stdio: ['ignore', 2, 2] });
  execFileSync('cmake', ['--build', build, '--target', 'quellmark-compare', '-j2'], { stdio: ['ignore', 2, 2] });
  return join(build, 'quellmark-compare');
}

// Integer PCM: a tone per channel under light noise, so that FLAC has some
// work. Written one second at a time.
async function writeWav(path, { rate, bits, channels, seconds, seed }) {
  const bytes = bits / 8;
  const frames = seconds * rate;
  const out = createWriteStream(path);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + frames * channels * bytes, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * bytes, 28);
  header.writeUInt16LE(channels * bytes, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(frames * channels * bytes, 40);
  out.write(header);
  const full = 2 ** (bits - 1) - 1;
  let state = seed >>> 0;
  for (let second = 0; second < seconds; second++) {
    const chunk = Buffer.alloc(rate * channels * bytes);
    for (let i = 0; i < rate; i++) {
      const t = (second * rate + i) / rate;
      for (let c = 0; c < channels; c++) {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        const value = 0.4 * Math.sin(2 * Math.PI * 220 * (c + 1) * t) + (state / 4294967296 - 0.5) * 0.02;
        chunk.writeIntLE(Math.round(value * full), (i * channels + c) * bytes, bytes);
      }
    }
    if (!out.write(chunk)) await new Promise((r) => out.once('drain', r));
  }
  await new Promise((r) => out.end(r));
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
      headers: { 'X-Quellmark-Token': server.token },
    }, (response) => {
      const parts = [];
      response.on('data', (d) => parts.push(d));
      response.on('end', () => resolveGet({ status: response.statusCode, headers: response.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
}

// A fixed sequence of random starts, the same for every run.
function randomStarts(count, frames, seed) {
  let state = seed >>> 0;
  return Array.from({ length: count }, () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return Math.floor((state / 4294967296) * (frames - pageFrames));
  });
}

function summary(times) {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p90: at(0.9) };
}

// Nanoseconds the server's main thread (its loop) has run on a CPU: on
// shared, loaded cores this is steadier than the time to the last byte.
function cpuNanoseconds(pid) {
  return Number(readFileSync(`/proc/${pid}/schedstat`, 'utf8').split(' ')[0]);
}

async function timeRoute(agent, server, audio, starts) {
  const times = [];
  const cpuBefore = cpuNanoseconds(server.child.pid);
  for (const startFrame of starts) {
    const begin = process.hrtime.bigint();
    const answer = await get(agent, server, `${audio}/pcm?start=${startFrame}&frames=${pageFrames}`);
    times.push(Number(process.hrtime.bigint() - begin) / 1e6);
    if (answer.status !== 200) throw new Error(`status ${answer.status}: ${answer.body}`);
  }
  return { ...summary(times), cpu: (cpuNanoseconds(server.child.pid) - cpuBefore) / 1e6 / starts.length };
}

// `flac -d` of the proxy's window [from, from + count) in the proxy's own frames.
function timeReference(proxy, windows) {
  const times = [];
  for (const [from, count] of windows) {
    const begin = process.hrtime.bigint();
    execFileSync('flac', ['-d', '-s', '-f', '-c', '--force-raw-format', '--endian=little', '--sign=signed',
      `--skip=${from}`, `--until=+${count}`, proxy], { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
    times.push(Number(process.hrtime.bigint() - begin) / 1e6);
  }
  return summary(times);
}

const work = mkdtempSync(join(tmpdir(), 'qm-bench-pages-'));
let server;
try {
  const bin = binary();
  const seconds = minutes * 60;
  const lanes = {
    a: { rate: 44100, bits: 16, channels: 2, seconds, seed: 1 },
    b: { rate: 96000, bits: 24, channels: 2, seconds, seed: 2 },
    src: { rate: 44100, bits: 16, channels: 10, seconds: Math.min(seconds, 120), seed: 3 },
  };
  process.stderr.write(`writing ${minutes}-minute lanes (44.1 kHz/16 and 96 kHz/24 stereo) and a 10-channel lane…\n`);
  for (const [name, lane] of Object.entries(lanes)) await writeWav(join(work, `${name}.wav`), lane);
  process.stderr.write('launching (hashing, decoding, encoding the proxies)…\n');
  const cache = join(work, 'cache');
  server = await start(bin, [join(work, 'a.wav'), join(work, 'b.wav'), '--source', join(work, 'src.wav')],
    { XDG_CACHE_HOME: cache });
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const document = JSON.parse((await get(agent, server, '/session')).body);
  const candidate = (label) => document.candidates.find((c) => c.label === label);
  const rows = [
    { name: 'FLAC 44.1 kHz/16 stereo, own rate', lane: candidate('A'), proxy: 'flac', resampled: false },
    { name: 'FLAC 96 kHz/24 stereo -> 44.1 kHz', lane: candidate('B'), proxy: 'flac', resampled: true },
    { name: 'WAV 44.1 kHz/16, 10 channels', lane: document.source, proxy: 'wav', resampled: false },
  ];
  const fmt = (x) => x.toFixed(2).padStart(7);
  console.log(`time per ${pageFrames}-frame page (${pages} pages each): wall median / p90, server CPU mean, in ms`);
  for (const row of rows) {
    const first = await get(agent, server, `${row.lane.audio}/pcm?start=0&frames=1`);
    const laneFrames = Number(first.headers['x-quellmark-lane-frames']);
    const random = randomStarts(pages, laneFrames, 7);
    const sequence = Array.from({ length: Math.min(pages, Math.floor(laneFrames / pageFrames)) }, (_, i) => i * pageFrames);
    await timeRoute(agent, server, row.lane.audio, random.slice(0, 3));  // warm-up
    const r = await timeRoute(agent, server, row.lane.audio, random);
    const s = await timeRoute(agent, server, row.lane.audio, sequence);
    let line = `  ${row.name.padEnd(36)} random ${fmt(r.median)} / ${fmt(r.p90)}, cpu ${fmt(r.cpu)}` +
      `   in sequence ${fmt(s.median)} / ${fmt(s.p90)}, cpu ${fmt(s.cpu)}`;
    if (row.proxy === 'flac') {
      // The same windows in the proxy's own frames: the resampler's input.
      const scale = row.lane.sample_rate / 44100;
      const windows = random.map((startFrame) => [Math.floor(startFrame * scale), Math.ceil(pageFrames * scale)]);
      const ref = timeReference(join(cache, 'quellmark-compare', `${row.lane.sha256}.flac`), windows);
      line += `   flac -d ${fmt(ref.median)} / ${fmt(ref.p90)}   ratio ${(r.median / ref.median).toFixed(2)}`;
    }
    console.log(line);
  }
  agent.destroy();
} finally {
  server?.child.kill('SIGTERM');
  if (process.env.BENCH_KEEP !== '1') rmSync(work, { recursive: true, force: true });
}
