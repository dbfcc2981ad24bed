// Hearing what the page plays, without speakers: before the page's script
// runs, its AudioContext is replaced by an OfflineAudioContext of a fixed
// length, at the rate the page asks for (else at `sampleRate`, which then
// stands for the output device's rate). The page decodes, builds its graph and starts its sources exactly
// as usual; the test then renders, pausing at chosen instants to press keys,
// and gets the output samples back (two channels, or `channels`: a device
// with that many outputs). Also: a fixed sequence of 32-bit random
// words, so that a test knows which lane each ABX trial's X is.
import { readFileSync, writeFileSync } from 'node:fs';
import { LONG, openWorkbench, until } from './support.mjs';

function installOfflineContext({ sampleRate, frames, channels = 2 }) {
  class RecordingContext extends OfflineAudioContext {
    constructor(options) {
      super({ numberOfChannels: channels, length: frames, sampleRate: options?.sampleRate ?? sampleRate });
      this.rendering = false;
      // The one the page plays through asks for its rate; a context made
      // without options (the page's probe of the device's rate, made once
      // the engine plays) is not the one to render.
      if (options?.sampleRate !== undefined || !window.__offline) window.__offline = this;
    }
    // A real context's latencies; an offline one has none.
    get baseLatency() { return 0; }
    get outputLatency() { return 0; }
    // The page resumes its context on every play; time here only runs once
    // the test starts the rendering.
    resume() { return this.rendering ? super.resume() : Promise.resolve(); }
  }
  window.AudioContext = RecordingContext;
  window.__render = { suspendedAt: null, output: null };
  window.__startRender = (times) => {
    const context = window.__offline;
    for (const t of times) context.suspend(t).then(() => { window.__render.suspendedAt = t; });
    context.rendering = true;
    context.startRendering().then((buffer) => {
      window.__render.output = Array.from({ length: buffer.numberOfChannels }, (_, c) => {
        const bytes = new Uint8Array(buffer.getChannelData(c).buffer);
        let binary = '';
        for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(binary);
      });
    });
  };
  window.__continueRender = () => {
    window.__render.suspendedAt = null;
    return window.__offline.resume();
  };
}

function installRandomWords(words) {
  const real = crypto.getRandomValues.bind(crypto);
  let next = 0;
  crypto.getRandomValues = (array) => {
    if (array instanceof Uint32Array) {
      for (let i = 0; i < array.length; i++) array[i] = words[next++ % words.length];
      return array;
    }
    return real(array);
  };
}

// Opens the workbench as support.mjs does, with the given init scripts
// installed in the fresh context before the page's own script runs.
export function openPatched(browser, url, { offline, randomWords } = {}) {
  const patching = {
    async newContext(options) {
      const context = await browser.newContext(options);
      if (offline) await context.addInitScript(installOfflineContext, offline);
      if (randomWords) await context.addInitScript(installRandomWords, randomWords);
      return context;
    },
  };
  return openWorkbench(patching, url);
}

// Renders the whole offline context. At each instant of `steps` (seconds,
// ascending) the rendering pauses, the step's action runs (key presses on
// the page), and it goes on. Returns the output channels.
export async function render(page, steps = []) {
  // The offline context renders as fast as it can; every page it will play
  // must be on the audio thread first.
  await page.locator('[data-testid="engine-state"][data-pages="ready"]').waitFor({ state: 'attached', timeout: LONG });
  await page.evaluate((times) => window.__startRender(times), steps.map((step) => step.at));
  for (const step of steps) {
    await until(() => page.evaluate((t) => window.__render.suspendedAt === t, step.at), `the rendering to pause at ${step.at} s`);
    await step.action();
    await page.evaluate(() => window.__continueRender());
  }
  const output = await until(() => page.evaluate(() => window.__render.output), 'the rendering to finish', LONG);
  return output.map(fromBase64Floats);
}

// A 16-bit WAV's channels as the engine plays them: every stored sample
// over 2^15, one Float32Array per channel. The page hears the program's
// integer pages, so this is exactly what a lane at unity gain must sound like.
export function fileSamples(path) {
  const bytes = readFileSync(path);
  const channels = bytes.readUInt16LE(22);
  const bits = bytes.readUInt16LE(34);
  if (bits !== 16) throw new Error(`${path}: ${bits}-bit, expected 16`);
  const frames = bytes.readUInt32LE(40) / (2 * channels);
  return Array.from({ length: channels }, (_, c) =>
    Float32Array.from({ length: frames }, (_, i) => bytes.readInt16LE(44 + 2 * (i * channels + c)) / 32768));
}

function fromBase64Floats(base64) {
  const bytes = Buffer.from(base64, 'base64');
  return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
}

// The frame of `lane` that plays at output frame 0: found where a window of
// the output starting at `at` matches the lane exactly.
export function laneOffset(output, lane, at, window = 256) {
  for (let shift = -lane.length; shift < lane.length; shift++) {
    let same = true;
    for (let i = 0; i < window && same; i++) {
      const j = at + i + shift;
      same = j >= 0 && j < lane.length && output[at + i] === lane[j];
    }
    if (same) return shift;
  }
  return null;
}

// Frames in from..to where the output differs from expected(i).
export function mismatches(output, from, to, expected) {
  let count = 0;
  for (let i = from; i < to; i++) if (output[i] !== expected(i)) count++;
  return count;
}

// Saves "No preference", concludes, and returns the record the binary wrote.
export async function concludeWithoutPreference(page) {
  await page.getByTestId('open-verdict').click();
  await page.getByTestId('prefer-none').click();
  await page.getByTestId('save-verdict').click();
  await page.getByTestId('verdict-modal').waitFor({ state: 'detached', timeout: LONG });
  await page.getByTestId('conclude').click();
  const shown = await page.getByTestId('conclude-path').textContent({ timeout: LONG });
  const path = shown.match(/^Record written to (\/.*\.json)$/)?.[1];
  if (!path) throw new Error(`no record path in ${JSON.stringify(shown)}`);
  return JSON.parse(readFileSync(path, 'utf8'));
}

// P(K >= k) for K ~ Binomial(n, 1/2), recomputed independently of the page
// and the server: a row of Pascal's triangle in exact integers.
export function binomialTail(k, n) {
  let row = [1n];
  for (let i = 0; i < n; i++) row = [...row, 0n].map((value, j) => value + (j > 0 ? row[j - 1] : 0n));
  const tail = row.slice(Math.max(0, k)).reduce((sum, value) => sum + value, 0n);
  return Number(tail) / 2 ** n;
}

// A copy of a 16-bit WAV written by support.mjs with `frames` silent frames
// put before its audio: the same content, later by exactly that many frames,
// and with its polarity inverted when asked.
export function delayedWav(fromPath, toPath, frames, { invert = false } = {}) {
  const bytes = readFileSync(fromPath);
  const blockAlign = bytes.readUInt16LE(32);
  const audio = Buffer.from(bytes.subarray(44));
  if (invert) {
    for (let i = 0; i + 1 < audio.length; i += 2) audio.writeInt16LE(Math.min(32767, -audio.readInt16LE(i)), i);
  }
  const out = Buffer.concat([bytes.subarray(0, 44), Buffer.alloc(frames * blockAlign), audio]);
  out.writeUInt32LE(out.length - 8, 4);
  out.writeUInt32LE(out.length - 44, 40);
  writeFileSync(toPath, out);
  return toPath;
}

// The Δ lane's depth readout, once its first computation has finished.
export function depthOf(page) {
  return until(async () => (await page.getByTestId('diff-depth').textContent({ timeout: LONG })) || null, 'the depth readout');
}
