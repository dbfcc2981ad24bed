// How long the workbench takes to open two five-minute stereo lanes, against
// a bare page that only fetches and decodes the same two proxy files.
//   node bench/workbench.mjs [path/to/quellmark-compare]   (default: build/quellmark-compare)
// Uses tests/browser's node_modules (run `npm ci` there first). Prints the
// median of a few runs of each and their ratio; it asserts nothing.
import http from 'node:http';
import { createRequire } from 'node:module';
import { readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

const root = resolve(import.meta.dirname, '..');
const require = createRequire(join(root, 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');
process.env.QM_BINARY ??= resolve(process.argv[2] ?? join(root, 'build', 'quellmark-compare'));
const { chromiumArgs, startWorkbench, tempDir } = await import('../tests/browser/support.mjs');

const RUNS = 3;
const SECONDS = 300;
const RATE = 48000;

// Five minutes of stereo noise, written in one pass over a typed array.
function writeLongWav(path, seed) {
  const frames = SECONDS * RATE;
  const bytes = Buffer.alloc(44 + frames * 4);
  bytes.write('RIFF', 0, 'ascii');
  bytes.writeUInt32LE(36 + frames * 4, 4);
  bytes.write('WAVEfmt ', 8, 'ascii');
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(2, 22);
  bytes.writeUInt32LE(RATE, 24);
  bytes.writeUInt32LE(RATE * 4, 28);
  bytes.writeUInt16LE(4, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36, 'ascii');
  bytes.writeUInt32LE(frames * 4, 40);
  const samples = new Int16Array(bytes.buffer, bytes.byteOffset + 44, frames * 2);
  let state = seed >>> 0;
  for (let i = 0; i < samples.length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    samples[i] = ((state >>> 16) - 32768) >> 2;
  }
  writeFileSync(path, bytes);
  return path;
}

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path) : [path];
  });
}

const median = (values) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)];

const bareHtml = `<!doctype html><html><body><script type="module">
const context = new AudioContext();
const load = (url) => fetch(url).then((r) => r.arrayBuffer()).then((b) => context.decodeAudioData(b));
await Promise.all([load('/proxy/0'), load('/proxy/1')]);
document.body.dataset.done = 'true';
</script></body></html>`;

function serveBare(proxies) {
  const server = http.createServer((request, response) => {
    const index = request.url.startsWith('/proxy/') ? Number(request.url.slice(7)) : -1;
    if (index >= 0) {
      response.setHeader('Content-Type', proxies[index].endsWith('.wav') ? 'audio/wav' : 'audio/flac');
      response.end(readFileSync(proxies[index]));
    } else {
      response.setHeader('Content-Type', 'text/html');
      response.end(bareHtml);
    }
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

async function timeOpen(browser, url, ready) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const start = performance.now();
  await page.goto(url);
  await page.locator(ready).waitFor({ state: 'attached', timeout: 600_000 });
  const elapsed = performance.now() - start;
  await context.close();
  return elapsed;
}

const dir = tempDir('qm-bench-');
const a = writeLongWav(join(dir, 'a.wav'), 1);
const b = writeLongWav(join(dir, 'b.wav'), 2);
const workbench = await startWorkbench([a, b]);
const proxies = filesUnder(workbench.cacheHome).filter((path) => statSync(path).size > 1_000_000);
if (proxies.length !== 2) throw new Error(`expected two proxy files in the cache, found ${proxies.length}`);
const bare = await serveBare(proxies);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
try {
  const workbenchTimes = [];
  const bareTimes = [];
  // Alternate the two so that a slow moment of the shared machine hits both.
  for (let run = 0; run < RUNS; run++) {
    workbenchTimes.push(await timeOpen(browser, workbench.url, '[data-testid="workbench"]'));
    bareTimes.push(await timeOpen(browser, `http://127.0.0.1:${bare.address().port}/`, 'body[data-done="true"]'));
  }
  const w = median(workbenchTimes);
  const r = median(bareTimes);
  console.log(`workbench open (two ${SECONDS} s stereo lanes): ${w.toFixed(0)} ms  [${workbenchTimes.map((t) => t.toFixed(0)).join(', ')}]`);
  console.log(`bare fetch and decode of the same proxies:  ${r.toFixed(0)} ms  [${bareTimes.map((t) => t.toFixed(0)).join(', ')}]`);
  console.log(`ratio: ${(w / r).toFixed(2)}x (target at most 1.30x)`);
} finally {
  await browser.close();
  bare.close();
  await workbench.stop();
  rmSync(dir, { recursive: true, force: true });
}
