// How long the workbench takes to open two stereo lanes of five and of sixty
// minutes, against a bare page that only fetches and decodes the same two
// proxy files, and how much memory Chromium holds once they are decoded.
//   node bench/workbench.mjs [path/to/quellmark-compare]   (default: build/quellmark-compare)
// Uses tests/browser's node_modules (run `npm ci` there first). Prints the
// median of a few runs of each and their ratio; it asserts nothing.
// Environment: BENCH_MINUTES (default "5,60") picks the lane lengths, BENCH_RUNS
// (default 3) the runs of each.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createRequire } from 'node:module';
import { createReadStream, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';

const root = resolve(import.meta.dirname, '..');
const require = createRequire(join(root, 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');
process.env.QM_BINARY ??= resolve(process.argv[2] ?? join(root, 'build', 'quellmark-compare'));
const { chromiumArgs, startWorkbench, tempDir } = await import('../tests/browser/support.mjs');

const RUNS = Number(process.env.BENCH_RUNS ?? 3);
const RATE = 44100;
const MINUTES = (process.env.BENCH_MINUTES ?? '5,60').split(',').map(Number);

// Stereo noise, written in one pass over a typed array.
function writeLongWav(path, seed, seconds) {
  const frames = seconds * RATE;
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
      response.setHeader('Content-Length', statSync(proxies[index]).size);
      createReadStream(proxies[index]).pipe(response);
    } else {
      response.setHeader('Content-Type', 'text/html');
      response.end(bareHtml);
    }
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

const children = (pid) => {
  try {
    return readdirSync(`/proc/${pid}/task`).flatMap((task) =>
      readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').split(' ').filter(Boolean).map(Number));
  } catch {
    return [];
  }
};

// The Chromium that playwright started: this process's child of that name.
function chromiumPid() {
  const pid = children(process.pid).find((child) => {
    try {
      return readFileSync(`/proc/${child}/comm`, 'utf8').includes('chrom');
    } catch {
      return false;
    }
  });
  if (pid === undefined) throw new Error('cannot find the Chromium process');
  return pid;
}

// Resident memory of Chromium and every process under it, in bytes.
function chromiumResident(rootPid) {
  let total = 0;
  const pending = [rootPid];
  while (pending.length > 0) {
    const pid = pending.pop();
    try {
      const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+) kB/);
      if (match) total += Number(match[1]) * 1024;
    } catch {
      continue;
    }
    pending.push(...children(pid));
  }
  return total;
}

// Milliseconds until `ready` appears, and how much more memory Chromium holds
// with the page open than with a blank page in its place.
async function timeOpen(browser, url, ready) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto('about:blank');
  const before = chromiumResident(chromiumPid());
  const start = performance.now();
  await page.goto(url);
  await page.locator(ready).waitFor({ state: 'attached', timeout: 600_000 });
  const elapsed = performance.now() - start;
  const grown = chromiumResident(chromiumPid()) - before;
  await context.close();
  return { elapsed, grown };
}

// Starts the binary on a cache of our own and waits, however long the cold
// launch takes, for the address; then stops it. The benchmark's own launch
// then finds the proxies cached.
function warmCache(args, cacheHome) {
  return new Promise((resolveWarm, reject) => {
    const child = spawn(process.env.QM_BINARY, args, {
      env: { ...process.env, XDG_CACHE_HOME: cacheHome },
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    child.stdout.on('data', (chunk) => {
      if (String(chunk).includes('http://')) child.kill('SIGTERM');
    });
    child.on('exit', (code, signal) => (signal === 'SIGTERM' ? resolveWarm() : reject(new Error(`warm-up ended ${code ?? signal}`))));
  });
}

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
try {
  for (const minutes of MINUTES) {
    const seconds = minutes * 60;
    const dir = tempDir('qm-bench-');
    const cacheHome = join(dir, 'cache');
    const a = writeLongWav(join(dir, 'a.wav'), 1, seconds);
    const b = writeLongWav(join(dir, 'b.wav'), 2, seconds);
    await warmCache([a, b], cacheHome);
    const workbench = await startWorkbench([a, b], { env: { XDG_CACHE_HOME: cacheHome } });
    const proxies = filesUnder(cacheHome).filter((path) => statSync(path).size > 1_000_000);
    if (proxies.length !== 2) throw new Error(`expected two proxy files in the cache, found ${proxies.length}`);
    const bare = await serveBare(proxies);
    try {
      const workbenchRuns = [];
      const bareRuns = [];
      // Alternate the two so that a slow moment of the shared machine hits both.
      for (let run = 0; run < RUNS; run++) {
        workbenchRuns.push(await timeOpen(browser, workbench.url, '[data-testid="workbench"]'));
        bareRuns.push(await timeOpen(browser, `http://127.0.0.1:${bare.address().port}/`, 'body[data-done="true"]'));
      }
      const w = median(workbenchRuns.map((r) => r.elapsed));
      const r = median(bareRuns.map((r) => r.elapsed));
      // Decoded lanes are 32-bit floats per sample per channel.
      const decoded = 2 * seconds * RATE * 2 * 4;
      console.log(`\n== two ${minutes}-minute stereo ${RATE / 1000} kHz lanes (proxies ${proxies.map((p) => mib(statSync(p).size)).join(' + ')})`);
      console.log(`workbench open: ${w.toFixed(0)} ms  [${workbenchRuns.map((x) => x.elapsed.toFixed(0)).join(', ')}]`);
      console.log(`bare fetch and decode of the same proxies:  ${r.toFixed(0)} ms  [${bareRuns.map((x) => x.elapsed.toFixed(0)).join(', ')}]`);
      console.log(`ratio: ${(w / r).toFixed(2)}x (target at most 1.30x)`);
      console.log(`Chromium memory with the page open, over a blank page: workbench ${mib(median(workbenchRuns.map((x) => x.grown)))}, ` +
                  `bare page ${mib(median(bareRuns.map((x) => x.grown)))}; the decoded buffers alone are ${mib(decoded)}`);
    } finally {
      bare.close();
      await workbench.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
}
