// Time per pinch move on long lanes: two and three lanes of sixty minutes
// (A and B, then with a source), pinched on a touch screen from the fit-all
// view down to single samples and back, while the background pictures are
// still being computed and again once they are done. Per move it measures
// the page's own work, from the touch's pointer event to the last canvas
// drawing call it caused, and the time to the next animation frame after it
// (never less than one display frame when the move lands just after one).
//   node bench/pinch.mjs [path/to/quellmark-compare]   (default: build/quellmark-compare)
// Uses tests/browser's node_modules (run `npm ci` there first). Prints the
// median, 90th percentile and worst of each; it asserts nothing.
// Environment: BENCH_MINUTES (default 60) the lanes' length, BENCH_LANES
// (default "2,3") the lane counts, BENCH_DIR a folder that keeps the inputs
// and the program's cache between runs (else a temporary one, removed).
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { createWriteStream, existsSync, mkdirSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { once } from 'node:events';

const root = resolve(import.meta.dirname, '..');
const require = createRequire(join(root, 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');
process.env.QM_BINARY ??= resolve(process.argv[2] ?? join(root, 'build', 'quellmark-compare'));
const { chromiumArgs, tempDir, wavBytes } = await import('../tests/browser/support.mjs');

const RATE = 44100;
const MINUTES = Number(process.env.BENCH_MINUTES ?? 60);
const LANES = (process.env.BENCH_LANES ?? '2,3').split(',').map(Number);
// One gesture: the fingers from 20 to 320 px apart in ten moves (a
// sixteenfold zoom); five of them reach single samples of an hour.
const SPREADS = Array.from({ length: 11 }, (_, i) => 10 + 15 * i);
const GESTURES = 5;

// Stereo noise, written a second at a time so that an hour never sits in memory.
async function writeLongWav(path, seed, seconds) {
  const frames = seconds * RATE;
  const out = createWriteStream(path);
  // The tests' header for no frames, given the hour's sizes.
  const header = wavBytes({ seconds: 0, sampleRate: RATE, channels: 2 });
  header.writeUInt32LE(36 + frames * 4, 4);
  header.writeUInt32LE(frames * 4, 40);
  out.write(header);
  let state = seed >>> 0;
  for (let second = 0; second < seconds; second++) {
    const chunk = Buffer.alloc(RATE * 4);
    const samples = new Int16Array(chunk.buffer, chunk.byteOffset, RATE * 2);
    for (let i = 0; i < samples.length; i++) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      samples[i] = ((state >>> 16) - 32768) >> 2;
    }
    if (!out.write(chunk)) await once(out, 'drain');
  }
  out.end();
  await once(out, 'finish');
  return path;
}

// Installed before any page script: when a pinch move's pointer event
// reached the page, and when a canvas was last drawn on.
function instrument() {
  for (const name of ['fillRect', 'drawImage', 'putImageData', 'clearRect', 'fillText']) {
    const draw = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      const result = draw.apply(this, args);
      window.__lastDraw = performance.now();
      return result;
    };
  }
  window.__moveAt = null;
  window.addEventListener('pointermove', () => { window.__moveAt ??= performance.now(); }, { capture: true });
}

// The program on the inputs, once it prints its address: the first launch
// on an hour's lanes makes their proxies, which takes minutes on busy cores.
function startProgram(args, cacheHome) {
  const child = spawn(process.env.QM_BINARY, args, { env: { ...process.env, XDG_CACHE_HOME: cacheHome }, stdio: ['ignore', 'pipe', 'inherit'] });
  const stop = () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
    return child.exitCode === null && child.signalCode === null ? once(child, 'exit') : Promise.resolve();
  };
  return new Promise((resolveStart, reject) => {
    let printed = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      printed += chunk;
      const match = printed.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}/);
      if (match) resolveStart({ url: match[0], stop });
    });
    child.on('exit', (code) => reject(new Error(`the program ended (${code}) before printing its address`)));
  });
}

const quantile = (values, q) => [...values].sort((x, y) => x - y)[Math.min(values.length - 1, Math.floor(values.length * q))];
const ms = (value) => `${value.toFixed(1)} ms`;

async function pinchMoves(context, page) {
  const box = await page.getByTestId('stage-waveform').boundingBox();
  const y = box.y + box.height / 2;
  const middle = box.x + box.width * 0.4;
  const cdp = await context.newCDPSession(page);
  const touch = (type, spread) =>
    cdp.send('Input.dispatchTouchEvent', {
      type,
      touchPoints: type === 'touchEnd' ? [] : [{ x: middle - spread, y, id: 1 }, { x: middle + spread, y, id: 2 }],
    });
  const work = [];
  const frames = [];
  for (const inwards of [true, false]) {
    for (let g = 0; g < GESTURES; g++) {
      const spreads = inwards ? SPREADS : [...SPREADS].reverse();
      await touch('touchStart', spreads[0]);
      for (const spread of spreads.slice(1)) {
        await page.evaluate(() => { window.__moveAt = null; window.__lastDraw = 0; });
        await touch('touchMove', spread);
        const figures = await page.evaluate(async () => {
          const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
          const next = await frame();
          await frame();
          await frame();
          const start = window.__moveAt;
          return start === null ? null : { work: Math.max(0, window.__lastDraw - start), frame: next - start };
        });
        if (figures) {
          work.push(figures.work);
          frames.push(figures.frame);
        }
      }
      await touch('touchEnd', 0);
    }
  }
  await cdp.detach();
  const window = await page.getByTestId('ruler').evaluate((ruler) => [ruler.dataset.start, ruler.dataset.end].map(Number));
  return { work, frames, window };
}

function report(title, { work, frames }) {
  console.log(`| ${title} | ${work.length} | ${ms(quantile(work, 0.5))} / ${ms(quantile(work, 0.9))} / ${ms(Math.max(...work))} | ${ms(quantile(frames, 0.5))} / ${ms(Math.max(...frames))} |`);
}

const dir = process.env.BENCH_DIR ? resolve(process.env.BENCH_DIR) : tempDir('qm-bench-pinch-');
mkdirSync(dir, { recursive: true });
const cacheHome = join(dir, 'cache');
const seconds = MINUTES * 60;
const inputs = [];
for (const [i, name] of ['a', 'b', 'source'].entries()) {
  const path = join(dir, `${name}-${MINUTES}min.wav`);
  if (!existsSync(path)) await writeLongWav(path, 11 + i, seconds);
  inputs.push(path);
}
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
console.log(`| ${MINUTES}-minute lanes | moves | work per move: median / p90 / worst | to the next frame: median / worst |`);
console.log('|---|---|---|---|');
try {
  for (const lanes of LANES) {
    const args = lanes >= 3 ? [inputs[0], inputs[1], '--source', inputs[2]] : [inputs[0], inputs[1]];
    const workbench = await startProgram(args, cacheHome);
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 }, hasTouch: true });
    try {
      await context.addInitScript(instrument);
      const page = await context.newPage();
      await page.goto(workbench.url);
      await page.getByTestId('workbench').waitFor({ timeout: 600_000 });
      await page.getByTestId('stage-waveform').waitFor({ timeout: 600_000 });
      report(`${lanes} lanes, pictures being computed`, await pinchMoves(context, page));
      await page.getByTestId('zoom-fit').click();
      await page.waitForSelector('[data-testid="engine-state"][data-pictures="done"]', { state: 'attached', timeout: 3_600_000 });
      report(`${lanes} lanes, pictures done`, await pinchMoves(context, page));
    } finally {
      await context.close();
      await workbench.stop();
    }
  }
} finally {
  await browser.close();
  if (!process.env.BENCH_DIR) rmSync(dir, { recursive: true, force: true });
}
