// Shared pieces of the browser tests: WAV fixtures written in a few lines,
// the real binary started on 127.0.0.1, and Debian's Chromium driven by
// playwright-core. Nothing here fakes the server or the page.
import { before, after } from 'node:test';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '..', '..');
export const artifactDir = join(repoRoot, 'test-artifacts');

// Waits are generous because two cores are shared by many builds; they only
// bound a hang, they never measure speed.
export const LONG = 60_000;

export function binaryPath() {
  const path = process.env.QM_BINARY;
  if (!path) throw new Error('QM_BINARY must name the quellmark-compare binary');
  return path;
}

export function tempDir(prefix = 'qm-browser-') {
  return mkdtempSync(join(tmpdir(), prefix));
}

// A small deterministic generator so that a seed names a fixture's content.
function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// RIFF/WAVE, 16-bit integer PCM. kind "noise" draws white noise from seed;
// kind "sine" plays freq Hz. The channels carry different signals so that a
// channel swap would show.
export function wavBytes({ seconds = 3, sampleRate = 48000, channels = 2, kind = 'noise', seed = 1, freq = 440, amplitude = 0.5 } = {}) {
  const frames = Math.round(seconds * sampleRate);
  const dataSize = frames * channels * 2;
  const buffer = Buffer.alloc(44 + dataSize);
  buffer.write('RIFF', 0, 'ascii');
  buffer.writeUInt32LE(36 + dataSize, 4);
  buffer.write('WAVE', 8, 'ascii');
  buffer.write('fmt ', 12, 'ascii');
  buffer.writeUInt32LE(16, 16);
  buffer.writeUInt16LE(1, 20);
  buffer.writeUInt16LE(channels, 22);
  buffer.writeUInt32LE(sampleRate, 24);
  buffer.writeUInt32LE(sampleRate * channels * 2, 28);
  buffer.writeUInt16LE(channels * 2, 32);
  buffer.writeUInt16LE(16, 34);
  buffer.write('data', 36, 'ascii');
  buffer.writeUInt32LE(dataSize, 40);
  const random = mulberry32(seed);
  let offset = 44;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      const value = kind === 'sine'
        ? Math.sin((2 * Math.PI * freq * (c + 1) * i) / sampleRate)
        : random() * 2 - 1;
      buffer.writeInt16LE(Math.round(value * amplitude * 32767), offset);
      offset += 2;
    }
  }
  return buffer;
}

export function writeWav(path, options) {
  writeFileSync(path, wavBytes(options));
  return path;
}

// Starts the binary and resolves once it prints the workbench address.
// The returned handle's `exit` settles with {code, signal} when it ends.
export function startWorkbench(args, { cwd, env = {} } = {}) {
  const cacheHome = tempDir('qm-cache-');
  const child = spawn(binaryPath(), args, {
    cwd,
    env: { ...process.env, XDG_CACHE_HOME: cacheHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stdout = '';
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exit = new Promise((resolveExit) => {
    child.on('exit', (code, signal) => resolveExit({ code, signal }));
  });
  const address = new Promise((resolveAddress, reject) => {
    const timer = setTimeout(() => reject(new Error(`no workbench address; stderr: ${stderr}`)), LONG);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      stdout += chunk;
      const match = stdout.match(/(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]{32}))\n/);
      if (match) {
        clearTimeout(timer);
        resolveAddress({ url: match[1], origin: `http://127.0.0.1:${match[2]}`, token: match[3] });
      }
    });
    exit.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`exited (${code ?? signal}) before serving; stderr: ${stderr}`));
    });
  });
  const handle = {
    child,
    cacheHome,
    exit,
    stderr: () => stderr,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exit;
      rmSync(cacheHome, { recursive: true, force: true });
    },
  };
  return address.then((found) => Object.assign(handle, found));
}

export const chromiumArgs = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
];

// Debian's Chromium with a fresh temporary profile; never a downloaded browser.
export function launchChromium() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: chromiumArgs });
}

// The header in which the page sends the access token with every request of
// its own; a test's requests carry it the same way.
export const tokenHeaders = (server) => ({ 'X-Quellmark-Token': server.token });

// What the open page reads at GET /session: its status and, when admitted, the document.
export function sessionFromPage(page, server) {
  return page.evaluate(async (headers) => {
    const response = await fetch('/session', { headers });
    return { status: response.status, document: response.ok ? await response.json() : null };
  }, tokenHeaders(server));
}

// Opens the printed address in a fresh context and waits for the workbench.
export async function openWorkbench(browser, url, { prepare, ...options } = {}) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 900 }, ...options });
  if (prepare) await prepare(context);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(String(error)));
  await page.goto(url);
  await page.getByTestId('workbench').waitFor({ timeout: LONG });
  return { context, page, errors };
}

export async function screenshot(page, name) {
  mkdirSync(artifactDir, { recursive: true });
  await page.screenshot({ path: join(artifactDir, name), fullPage: true });
}

// Resolves once fn() returns a truthy value; the deadline only guards a hang.
export async function until(fn, what, timeout = LONG) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// One Chromium and one fixture folder per test file, closed and removed at
// the end; the returned object's members are set once `before` has run.
export function browserSuite() {
  const suite = { browser: null, dir: null };
  before(async () => {
    suite.browser = await launchChromium();
    suite.dir = tempDir();
  });
  after(async () => {
    await suite.browser?.close();
    if (suite.dir) rmSync(suite.dir, { recursive: true, force: true });
  });
  return suite;
}

export const textOf = (page, id) => page.getByTestId(id).textContent({ timeout: LONG });

// Sets a verdict (`prefer`, three stars), concludes, and returns the record's
// path as the page shows it.
export async function concludeWith(page, prefer) {
  await page.getByTestId('open-verdict').click();
  await page.getByTestId(`prefer-${prefer}`).click();
  await page.getByTestId('confidence-3').click();
  await page.getByTestId('save-verdict').click();
  await page.getByTestId('verdict-modal').waitFor({ state: 'detached', timeout: LONG });
  await page.getByTestId('conclude').click();
  const shown = await textOf(page, 'conclude-path');
  const match = shown.match(/^Record written to (\/.*\.json)$/);
  if (!match) throw new Error(`no record path in ${JSON.stringify(shown)}`);
  return match[1];
}

// RIFF/WAVE whose every sample tells where it sits: a rising ramp from -1 at
// the first frame to +1 at the end, the same on every channel. What a tap on
// the output reads is then the position being heard.
export function rampWavBytes({ seconds = 10, sampleRate = 48000, channels = 2 } = {}) {
  const frames = Math.round(seconds * sampleRate);
  const bytes = wavBytes({ seconds, sampleRate, channels, kind: 'sine', amplitude: 0 });
  let offset = 44;
  for (let i = 0; i < frames; i++) {
    const value = Math.round((-1 + (2 * i) / frames) * 32767);
    for (let c = 0; c < channels; c++) {
      bytes.writeInt16LE(value, offset);
      offset += 2;
    }
  }
  return bytes;
}

// Installed before the page's script: every node the page connects to the
// speakers is also connected to one analyser, so a test can read the latest
// sample the browser rendered. It changes nothing the page hears.
export async function tapOutput(context) {
  await context.addInitScript(() => {
    const connect = AudioNode.prototype.connect;
    AudioNode.prototype.connect = function (destination, ...rest) {
      const result = connect.call(this, destination, ...rest);
      if (destination instanceof AudioDestinationNode) {
        const audio = this.context;
        if (!audio.__tap) {
          const analyser = audio.createAnalyser();
          analyser.fftSize = 2048;
          const mute = audio.createGain();
          mute.gain.value = 0;
          connect.call(analyser, mute);
          connect.call(mute, audio.destination);
          audio.__tap = analyser;
          window.__tappedContext = audio;
        }
        connect.call(this, audio.__tap);
      }
      return result;
    };
    window.__lastHeardSample = () => {
      const analyser = window.__tappedContext.__tap;
      const data = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(data);
      return data[data.length - 1];
    };
  });
}

// Parses "m:ss.mmm" into seconds.
export function seconds(text) {
  const match = text.match(/(\d+):(\d\d)\.(\d{3})/);
  if (!match) throw new Error(`no time in ${JSON.stringify(text)}`);
  return Number(match[1]) * 60 + Number(match[2]) + Number(match[3]) / 1000;
}
