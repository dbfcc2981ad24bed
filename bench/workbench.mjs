// The workbench's paged engine against a bare page that fetches the same
// proxy files and decodes them whole with decodeAudioData, in one run, for
// two stereo lanes of five and of sixty minutes. Each page is measured in
// two browsers, both with their audio service already running as in daily
// use: one driven over its debugging pipe without the network inspector, as
// a listener's browser runs (a fresh tab per page), and one under Playwright,
// whose inspector copies every response body and slows every fetch, for the
// figures that need its input and waiting (zoom, underruns). Figures per page:
//   address to first sound      navigation start to the first non-zero sample
//                               on the output (the page presses the space bar
//                               once the workbench has been painted; the bare
//                               page plays once decoded)
//   address to fit pictures     navigation start to every fit-view picture
//                               drawn (the bare page: decoded and one min/max
//                               pass over each lane)
//   renderer memory growth      Chromium's proportional set size (PSS: each
//                               shared page divided among the processes that
//                               map it) with the page open and playing, over
//                               a blank page; the sum of resident sizes beside
//                               it counts Chromium's shared libraries again in
//                               every process the page starts (the audio
//                               service alone adds about 70 MiB of them)
//   seek to sound               a click on the stage to the shown (= heard)
//                               position moving from the new place
//   zoom step redraw            a Ctrl+wheel step to its last canvas drawing
//                               call, and to the next animation frame
//   underruns                   silent quanta the worklet rendered while
//                               waiting for a page, over 60 s of play with a
//                               switch every second
//   node bench/workbench.mjs [path/to/quellmark-compare]   (default: build/quellmark-compare)
// Uses tests/browser's node_modules (run `npm ci` there first). Prints the
// medians of a few runs; it asserts nothing.
// Environment: BENCH_MINUTES (default "5,60") picks the lane lengths,
// BENCH_RUNS (default 2) the runs of each, BENCH_PLAY_SECONDS (default 60)
// the play time of the underrun count.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { createRequire } from 'node:module';
import { createReadStream, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '..');
const require = createRequire(join(root, 'tests', 'browser', 'package.json'));
const { chromium } = require('playwright-core');
process.env.QM_BINARY ??= resolve(process.argv[2] ?? join(root, 'build', 'quellmark-compare'));
const { chromiumArgs, startWorkbench, tempDir } = await import('../tests/browser/support.mjs');

const RUNS = Number(process.env.BENCH_RUNS ?? 2);
const RATE = 44100;
const MINUTES = (process.env.BENCH_MINUTES ?? '5,60').split(',').map(Number);
const PLAY_SECONDS = Number(process.env.BENCH_PLAY_SECONDS ?? 60);
const SEEKS = 5;
// Seek i goes to this fraction of the lanes' length.
const seekFraction = (i) => 0.15 + 0.17 * i;
const ZOOM_STEPS = 12;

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

// The bare page: both proxies fetched and decoded whole, a min/max pass per
// lane for its picture, then both played from buffer sources; a seek starts
// new sources at the offset.
const bareHtml = `<!doctype html><html><body><script type="module">
const context = new AudioContext();
const load = (url) => fetch(url).then((r) => r.arrayBuffer()).then((b) => context.decodeAudioData(b));
const buffers = await Promise.all([load('/proxy/0'), load('/proxy/1')]);
let sources = [];
const start = (offset) => {
  for (const source of sources) source.stop();
  const when = context.currentTime + 0.01;
  sources = buffers.map((buffer, i) => {
    const source = context.createBufferSource();
    source.buffer = buffer;
    const gain = context.createGain();
    gain.gain.value = i === 0 ? 1 : 0;
    source.connect(gain).connect(context.destination);
    source.start(when, offset);
    return source;
  });
  return when;
};
window.__seek = async (offset) => {
  const when = start(offset);
  while (context.currentTime < when) await new Promise((r) => setTimeout(r, 1));
};
start(0);
window.__picturesAt = null;
for (const buffer of buffers) {
  const channel = buffer.getChannelData(0);
  const min = new Float32Array(1000), max = new Float32Array(1000);
  const width = channel.length / 1000;
  for (let i = 0; i < 1000; i++) {
    let lo = 0, hi = 0;
    for (let j = Math.floor(i * width); j < Math.floor((i + 1) * width); j++) { const v = channel[j]; if (v < lo) lo = v; if (v > hi) hi = v; }
    min[i] = lo; max[i] = hi;
  }
}
window.__picturesAt = performance.now();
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

// Memory of Chromium and every process under it, in bytes: the sums of
// their proportional and of their resident set sizes. Left out: the renderer
// of Chromium's own top-of-window interface (the new headless mode starts it
// for the address bar's pop-up; 21-28 MiB that neither page asks for).
function chromiumResident(rootPid) {
  const total = { pss: 0, rss: 0 };
  const pending = [rootPid];
  while (pending.length > 0) {
    const pid = pending.pop();
    try {
      pending.push(...children(pid));
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--top-chrome-webui')) continue;
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total.pss += Number(rollup.match(/^Pss:\s+(\d+) kB/m)?.[1] ?? 0) * 1024;
      total.rss += Number(rollup.match(/^Rss:\s+(\d+) kB/m)?.[1] ?? 0) * 1024;
    } catch {
      continue;
    }
  }
  return total;
}

// The memory of an idle Chromium once its start-up has settled: on a busy
// machine, processes it starts lazily (a spare renderer, the network
// service) were still growing a second after launch and were counted as the
// page's. Waits for two readings half a second apart within 1 MiB, at most
// 15 s.
async function settledResident(rootPid) {
  let last = chromiumResident(rootPid);
  for (let tries = 0; tries < 30; tries++) {
    await new Promise((r) => setTimeout(r, 500));
    const now = chromiumResident(rootPid);
    if (Math.abs(now.pss - last.pss) < 2 ** 20) return now;
    last = now;
  }
  return last;
}

const growth = (after, before) => ({ pss: after.pss - before.pss, rss: after.rss - before.rss });

// Installed before any page script: every node connected to the speakers
// also feeds an analyser that a 1 ms timer reads for the first non-zero
// sample; the workbench's worklet port is kept so that the benchmark can
// ask it for its underrun count.
function instrument() {
  // When a canvas was last drawn on, for the zoom steps.
  for (const name of ['fillRect', 'drawImage', 'putImageData', 'clearRect']) {
    const draw = CanvasRenderingContext2D.prototype[name];
    CanvasRenderingContext2D.prototype[name] = function (...args) {
      const result = draw.apply(this, args);
      window.__lastDraw = performance.now();
      return result;
    };
  }
  const connect = AudioNode.prototype.connect;
  window.__firstSoundAt = null;
  AudioNode.prototype.connect = function (destination, ...rest) {
    const result = connect.call(this, destination, ...rest);
    if (destination instanceof AudioDestinationNode && !this.context.__tap) {
      // The analyser keeps the last 0.74 s (at 44.1 kHz): the first
      // non-zero sample's place in it dates the sound, however late the
      // page's busy thread gets to read it.
      const analyser = this.context.createAnalyser();
      analyser.fftSize = 32768;
      this.context.__tap = analyser;
      const data = new Float32Array(analyser.fftSize);
      const rate = this.context.sampleRate;
      const timer = setInterval(() => {
        analyser.getFloatTimeDomainData(data);
        const first = data.findIndex((v) => v !== 0);
        if (first >= 0) {
          window.__firstSoundAt = performance.now() - ((data.length - first) / rate) * 1000;
          clearInterval(timer);
        }
      }, 10);
    }
    if (destination instanceof AudioDestinationNode) connect.call(this, this.context.__tap);
    return result;
  };
  // The space bar is pressed in the page once the workbench has been shown
  // (painted), as a listener's finger would: pressed from here, a locator's
  // polling and the protocol's round trips added 60-500 ms to a figure that
  // is the page's.
  window.__workbenchShownAt = null;
  const watch = new MutationObserver(() => {
    if (window.__workbenchShownAt !== null || !document.querySelector('[data-testid="workbench"]')) return;
    window.__workbenchShownAt = performance.now();
    watch.disconnect();
    requestAnimationFrame(() => setTimeout(() => {
      window.__pressedAt = performance.now();
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true }));
    }, 0));
  });
  document.addEventListener('DOMContentLoaded', () => watch.observe(document.body, { childList: true, subtree: true }));
  // When the workbench first says every fit-view picture is drawn.
  const pictures = new MutationObserver(() => {
    if (window.__picturesAt || !document.querySelector('[data-testid="engine-state"][data-pictures="done"]')) return;
    window.__picturesAt = performance.now();
    pictures.disconnect();
  });
  document.addEventListener('DOMContentLoaded', () => pictures.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-pictures'] }));
  const Node = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends Node {
    constructor(...args) {
      super(...args);
      window.__enginePort = this.port;
      this.port.addEventListener('message', (event) => {
        if (event.data.type === 'pong' && event.data.seq === -1) window.__underruns = event.data.underruns;
      });
    }
  };
}

async function underruns(page) {
  await page.evaluate(() => {
    window.__underruns = null;
    window.__enginePort.postMessage({ type: 'ping', seq: -1 });
  });
  await page.waitForFunction(() => window.__underruns !== null, null, { timeout: 10_000 });
  return page.evaluate(() => window.__underruns);
}

const positionOf = (text) => {
  const match = text.match(/(\d+):(\d\d)\.(\d{3})/);
  return Number(match[1]) * 60 + Number(match[2]) + Number(match[3]) / 1000;
};

// Until the shown (= heard) position runs from `target` seconds.
function heardFrom(page, target) {
  return page.waitForFunction((t) => {
    const text = document.querySelector('[data-testid="transport-position"]').textContent;
    const m = text.match(/(\d+):(\d\d)\.(\d{3})/);
    const shown = Number(m[1]) * 60 + Number(m[2]) + Number(m[3]) / 1000;
    if (shown > t + 0.001 && shown < t + 1) { window.__seekDone = performance.now(); return true; }
    return false;
  }, target, { polling: 'raf', timeout: 60_000 });
}

async function measureWorkbench(browser, url, duration) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto('about:blank');
  const before = await settledResident(chromiumPid());
  await page.goto(url);
  await page.waitForFunction(() => window.__firstSoundAt !== null, null, { timeout: 600_000 });
  const { firstSound, shownAt, pressedAt } = await page.evaluate(() => ({ firstSound: window.__firstSoundAt, shownAt: window.__workbenchShownAt, pressedAt: window.__pressedAt }));
  await page.waitForFunction(() => window.__picturesAt, null, { timeout: 600_000 });
  const pictures = await page.evaluate(() => window.__picturesAt);
  const grown = growth(chromiumResident(chromiumPid()), before);

  // Seeks: a click on the stage, until the shown position runs from there.
  const stage = await page.getByTestId('stage-waveform').boundingBox();
  const seeks = [];
  for (let i = 0; i < SEEKS; i++) {
    const fraction = seekFraction(i);
    const target = fraction * duration;
    await page.evaluate(() => { window.__seekStart = performance.now(); });
    await page.mouse.click(stage.x + stage.width * fraction, stage.y + stage.height / 2);
    await heardFrom(page, target);
    seeks.push(await page.evaluate(() => window.__seekDone - window.__seekStart));
    await page.waitForTimeout(300);
  }

  // Zoom steps in and out around the middle of the stage: from the wheel
  // event to the last canvas drawing call it caused (the page's own work),
  // and to the next animation frame (which, started at a frame, can never
  // be less than one display frame, 16.7 ms at 60 Hz).
  const zoomSteps = await page.evaluate(async (steps) => {
    const stageBox = document.querySelector('[data-testid="stage-waveform"]');
    const box = stageBox.getBoundingClientRect();
    const work = [];
    const frames = [];
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (const deltaY of [...Array(steps).fill(-120), ...Array(steps).fill(120)]) {
      await frame();
      window.__lastDraw = 0;
      const start = performance.now();
      stageBox.dispatchEvent(new WheelEvent('wheel', { deltaY, ctrlKey: true, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2, bubbles: true, cancelable: true }));
      await frame();
      frames.push(performance.now() - start);
      await frame();
      await frame();
      work.push(Math.max(0, window.__lastDraw - start));
    }
    return { work, frames };
  }, ZOOM_STEPS);
  const zooms = zoomSteps.work;

  // Play with a switch every second.
  await page.getByTestId('zoom-fit').click();
  // Counted once the seek there is heard: the wait for its first page is
  // the seek's, not an underrun.
  await page.mouse.click(stage.x + stage.width * 0.05, stage.y + stage.height / 2);
  await heardFrom(page, 0.05 * duration);
  const before60 = await underruns(page);
  for (let s = 0; s < PLAY_SECONDS; s++) {
    await page.waitForTimeout(1000);
    await page.keyboard.press('x');
  }
  const played = (await underruns(page)) - before60;
  const shown = positionOf(await page.getByTestId('transport-position').textContent());
  await context.close();
  return { firstSound, shownAt, pressedAt, pictures, grown: grown.pss, grownRss: grown.rss, seek: median(seeks), seekMax: Math.max(...seeks), zoom: median(zooms), zoomMax: Math.max(...zooms), zoomFrame: median(zoomSteps.frames), underruns: played, shown };
}

async function measureBare(browser, url, duration) {
  const context = await browser.newContext();
  await context.addInitScript(instrument);
  const page = await context.newPage();
  await page.goto('about:blank');
  const before = await settledResident(chromiumPid());
  await page.goto(url);
  await page.locator('body[data-done="true"]').waitFor({ state: 'attached', timeout: 600_000 });
  await page.waitForFunction(() => window.__firstSoundAt !== null, null, { timeout: 600_000 });
  const { firstSound, pictures } = await page.evaluate(() => ({ firstSound: window.__firstSoundAt, pictures: window.__picturesAt }));
  const grown = growth(chromiumResident(chromiumPid()), before);
  const seeks = [];
  for (let i = 0; i < SEEKS; i++) {
    seeks.push(await page.evaluate(async (offset) => {
      const start = performance.now();
      await window.__seek(offset);
      return performance.now() - start;
    }, seekFraction(i) * duration));
  }
  await context.close();
  return { firstSound, pictures, grown: grown.pss, grownRss: grown.rss, seek: median(seeks), seekMax: Math.max(...seeks) };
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

// A Chromium driven over its own debugging pipe, without the network
// domain, as a listener's browser runs: Playwright enables that domain on
// the page and on every worker, and Chromium then copies every response body
// for the inspector, keeping what fits under its size limit (about 140 MiB
// of the paged page's stretches, nothing of the bare page's whole files),
// which slows every fetch and swells the renderer. Launched once, its audio
// service started, and every page measured in a tab of its own.
async function launchPipeChromium() {
  const profile = tempDir('qm-bench-profile-');
  const child = spawn('/usr/bin/chromium', [
    ...chromiumArgs, '--headless=new', `--user-data-dir=${profile}`, '--remote-debugging-pipe', '--window-size=1200,900', 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const replies = new Map();
  let id = 0;
  let pending = '';
  child.stdio[4].on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\0')) >= 0) {
      const message = JSON.parse(pending.slice(0, end));
      pending = pending.slice(end + 1);
      if (message.id !== undefined) replies.get(message.id)?.(message);
    }
  });
  const send = (method, params = {}, sessionId = undefined) => new Promise((resolveReply, reject) => {
    const next = ++id;
    replies.set(next, (message) => (message.error ? reject(new Error(`${method}: ${message.error.message}`)) : resolveReply(message.result)));
    child.stdio[3].write(`${JSON.stringify({ id: next, method, params, sessionId })}\0`);
  });
  // A tab at about:blank: `value(expression)` evaluates in it (awaiting a
  // promise), `close()` closes it.
  const openTab = async () => {
    const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
    return {
      send: (method, params = {}) => send(method, params, sessionId),
      value: async (expression) => {
        const reply = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true }, sessionId);
        if (reply.exceptionDetails) throw new Error(`${expression.slice(0, 60)}: ${reply.exceptionDetails.exception?.description ?? reply.exceptionDetails.text}`);
        return reply.result.value;
      },
      close: () => send('Target.closeTarget', { targetId }),
    };
  };
  const warm = await openTab();
  await warm.value('(async () => { const c = new AudioContext(); await c.resume(); await new Promise((r) => setTimeout(r, 500)); await c.close(); })()');
  await warm.close();
  return {
    pid: child.pid,
    openTab,
    async close() {
      const exited = new Promise((r) => (child.exitCode === null && child.signalCode === null ? child.on('exit', r) : r()));
      await Promise.race([send('Browser.close').catch(() => {}), sleep(5000)]);
      await Promise.race([exited, sleep(5000)]);
      child.kill();
      await exited;
      // Its helper processes may still be writing the profile for a moment.
      rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    },
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Navigates a fresh tab of `pipe` to `url` with the instruments (the
// workbench is played by the page's own space bar, the bare page plays
// itself), waits for the pictures and the first sound, and returns the
// growth of the summed PSS over the blank tab with the page's own times;
// `seek(tab)`, when given, then measures the seeks.
async function measureWithoutInspector(pipe, url, seek) {
  const tab = await pipe.openTab();
  try {
    await tab.send('Page.enable');
    await tab.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${instrument})()` });
    const before = await settledResident(pipe.pid);
    await tab.send('Page.navigate', { url });
    const state = '({ firstSound: window.__firstSoundAt, shownAt: window.__workbenchShownAt, pictures: window.__picturesAt })';
    for (const started = Date.now(); !(await tab.value('!!window.__picturesAt && window.__firstSoundAt !== null')); await sleep(50)) {
      if (Date.now() - started > Number(process.env.BENCH_PAGE_TIMEOUT ?? 600_000)) throw new Error(`${url} did not finish: ${JSON.stringify(await tab.value(state))}`);
    }
    const grown = chromiumResident(pipe.pid).pss - before.pss;
    return { grown, ...(await tab.value(state)), ...(seek ? await seek(tab) : {}) };
  } finally {
    await tab.close();
  }
}

// Seeks in the workbench's tab: a click on the stage, until the shown (=
// heard) position runs from there.
async function seeksWithoutInspector(tab, duration) {
  const box = await tab.value('(() => { const r = document.querySelector(\'[data-testid="stage-waveform"]\').getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height }; })()');
  const seeks = [];
  for (let i = 0; i < SEEKS; i++) {
    const fraction = seekFraction(i);
    const target = fraction * duration;
    await tab.value('window.__seekStart = performance.now()');
    for (const type of ['mousePressed', 'mouseReleased']) {
      await tab.send('Input.dispatchMouseEvent', { type, x: box.x + box.width * fraction, y: box.y + box.height / 2, button: 'left', clickCount: 1 });
    }
    seeks.push(await tab.value(`new Promise((resolve) => {
      const look = () => {
        const m = document.querySelector('[data-testid="transport-position"]').textContent.match(/(\\d+):(\\d\\d)\\.(\\d{3})/);
        const shown = Number(m[1]) * 60 + Number(m[2]) + Number(m[3]) / 1000;
        if (shown > ${target} + 0.001 && shown < ${target} + 1) resolve(performance.now() - window.__seekStart);
        else requestAnimationFrame(look);
      };
      look();
    })`));
    await sleep(300);
  }
  return { seek: median(seeks), seekMax: Math.max(...seeks) };
}

// The same seeks on the bare page: new sources started at the offset.
async function bareSeeksWithoutInspector(tab, duration) {
  const seeks = [];
  for (let i = 0; i < SEEKS; i++) {
    seeks.push(await tab.value(`(async () => { const start = performance.now(); await window.__seek(${seekFraction(i) * duration}); return performance.now() - start; })()`));
  }
  return { seek: median(seeks), seekMax: Math.max(...seeks) };
}

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
const s = (ms) => `${(ms / 1000).toFixed(2)} s`;
const ms = (value) => `${value.toFixed(1)} ms`;

const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
const pipe = await launchPipeChromium();
// Chromium starts its audio service at the first audio context it makes
// (0.3 to 0.8 s here); a browser in daily use has it running. It is started
// once before either page is measured, or the page measured first in a
// fresh browser would pay it alone.
{
  const page = await browser.newPage();
  await page.evaluate(async () => {
    const context = new AudioContext();
    await context.resume();
    await new Promise((r) => setTimeout(r, 500));
    await context.close();
  });
  await page.close();
}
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
      const paged = [];
      const whole = [];
      // Alternate the two so that a slow moment of the shared machine hits both.
      for (let run = 0; run < RUNS; run++) {
        paged.push(await measureWorkbench(browser, workbench.url, seconds));
        whole.push(await measureBare(browser, `http://127.0.0.1:${bare.address().port}/`, seconds));
        paged.at(-1).plain = await measureWithoutInspector(pipe, workbench.url, (tab) => seeksWithoutInspector(tab, seconds));
        whole.at(-1).plain = await measureWithoutInspector(pipe, `http://127.0.0.1:${bare.address().port}/`, (tab) => bareSeeksWithoutInspector(tab, seconds));
      }
      const m = (runs, key) => median(runs.map((run) => run[key]));
      const p = (runs, key) => median(runs.map((run) => run.plain[key]));
      console.log(`\n== two ${minutes}-minute stereo ${RATE / 1000} kHz lanes (proxies ${proxies.map((p) => mib(statSync(p).size)).join(' + ')}), median of ${RUNS}`);
      console.log('| figure | paged workbench | bare decodeAudioData page |');
      console.log('|---|---|---|');
      console.log('| *in a browser without the inspector* | | |');
      console.log(`| address to first sound | ${s(p(paged, 'firstSound'))} | ${s(p(whole, 'firstSound'))} |`);
      console.log(`| (workbench shown) | ${s(p(paged, 'shownAt'))} | — |`);
      console.log(`| address to every fit-view picture | ${s(p(paged, 'pictures'))} | ${s(p(whole, 'pictures'))} |`);
      console.log(`| renderer memory growth (PSS) | ${mib(p(paged, 'grown'))} | ${mib(p(whole, 'grown'))} |`);
      console.log(`| seek to sound (median / worst) | ${ms(p(paged, 'seek'))} / ${ms(p(paged, 'seekMax'))} | ${ms(p(whole, 'seek'))} / ${ms(p(whole, 'seekMax'))} |`);
      console.log('| *under Playwright (network inspector on)* | | |');
      console.log(`| address to first sound | ${s(m(paged, 'firstSound'))} | ${s(m(whole, 'firstSound'))} |`);
      console.log(`| (workbench shown / space pressed) | ${s(m(paged, 'shownAt'))} / ${s(m(paged, 'pressedAt'))} | — |`);
      console.log(`| address to every fit-view picture | ${s(m(paged, 'pictures'))} | ${s(m(whole, 'pictures'))} |`);
      console.log(`| renderer memory growth (PSS / sum of RSS) | ${mib(m(paged, 'grown'))} / ${mib(m(paged, 'grownRss'))} | ${mib(m(whole, 'grown'))} / ${mib(m(whole, 'grownRss'))} |`);
      console.log(`| seek to sound (median / worst) | ${ms(m(paged, 'seek'))} / ${ms(m(paged, 'seekMax'))} | ${ms(m(whole, 'seek'))} / ${ms(m(whole, 'seekMax'))} |`);
      console.log(`| zoom step redraw (median / worst) | ${ms(m(paged, 'zoom'))} / ${ms(m(paged, 'zoomMax'))} | — |`);
      console.log(`| zoom step to the next frame (median) | ${ms(m(paged, 'zoomFrame'))} | — |`);
      console.log(`| underruns in ${PLAY_SECONDS} s with ${PLAY_SECONDS} switches | ${paged.map((run) => run.underruns).join(', ')} quanta | — |`);
    } finally {
      bare.close();
      await workbench.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
  await pipe.close();
}
