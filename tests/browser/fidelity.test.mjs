// What the page plays is what is in the files: offline renders of the page's
// own AudioWorklet fed by the program's integer pages, compared sample for
// sample with the files' integers over 2^(bits−1). The page's context runs
// at the session's rate whatever the output device's (here 44.1 kHz or a
// forced 48 kHz); a polarity-inverted, delayed copy cancels once
// compensated; a switch between identical lanes keeps their level; a switch
// lands on the frame the page names; the shown position is the heard one,
// looping included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { browserSuite, startWorkbench, textOf, rampWavBytes, seconds as secondsOf, until } from './support.mjs';
import { laneOffset, mismatches, openPatched, render } from './harness.mjs';

const suite = browserSuite();

// Integer PCM WAV of `bits` (16 or 24) with a known sequence: noise at half
// scale, and full scale both ways at frames 5 and 6.
function pcmWav(path, { rate, bits, channels, seconds, seed = 1, invertDelay = null }) {
  const frames = Math.round(rate * seconds);
  const width = bits / 8;
  const values = new Int32Array(frames * channels);
  let state = seed >>> 0;
  const top = 2 ** (bits - 1);
  for (let i = 0; i < values.length; i++) {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    values[i] = Math.floor((state / 2 ** 32 - 0.5) * top);
  }
  for (let c = 0; c < channels; c++) {
    values[5 * channels + c] = -top;
    values[6 * channels + c] = top - 1;
  }
  let written = values;
  if (invertDelay !== null) {
    written = new Int32Array((frames + invertDelay) * channels);
    for (let i = 0; i < values.length; i++) written[i + invertDelay * channels] = Math.min(top - 1, -values[i]);
  }
  const data = Buffer.alloc(written.length * width);
  written.forEach((v, i) => data.writeIntLE(v, i * width, width));
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(channels, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * channels * width, 28);
  header.writeUInt16LE(channels * width, 32);
  header.writeUInt16LE(bits, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
  // What the engine must play on output channels 0 and 1.
  return [0, 1].map((c) => Float32Array.from({ length: frames }, (_, i) => values[i * channels + Math.min(c, channels - 1)] / top));
}

const LANES = [
  { name: '44.1 kHz 16-bit stereo', rate: 44100, bits: 16, channels: 2 },
  { name: '48 kHz 24-bit stereo', rate: 48000, bits: 24, channels: 2 },
  { name: '96 kHz 24-bit stereo', rate: 96000, bits: 24, channels: 2 },
  { name: '44.1 kHz 16-bit mono', rate: 44100, bits: 16, channels: 1 },
];
const DEVICES = [44100, 48000];

for (const lane of LANES) {
  for (const device of DEVICES) {
    test(`a ${lane.name} lane plays its samples exactly on a ${device / 1000} kHz device`, async () => {
      const tag = `${lane.rate}-${lane.bits}-${lane.channels}-${device}`;
      const a = join(suite.dir, `${tag}-a.wav`);
      const expected = pcmWav(a, { ...lane, seconds: 0.6 });
      const b = join(suite.dir, `${tag}-b.wav`);
      pcmWav(b, { ...lane, seconds: 0.6, seed: 2 });
      const server = await startWorkbench([a, b]);
      const { context, page, errors } = await openPatched(suite.browser, server.url, {
        offline: { sampleRate: device, frames: Math.round(lane.rate * 0.5) },
      });
      try {
        // The device's rate is read once the engine has started.
        await until(async () => !(await page.getByTestId('meter-output').textContent()).includes('unknown'), 'the output device rate is known');
        const notices = await page.getByTestId('rate-notice').allTextContents();
        const kHz = (rate) => `${Number((rate / 1000).toFixed(3))} kHz`;
        assert.deepEqual(notices, device === lane.rate ? [] : [`Playing at ${kHz(lane.rate)}; the output device runs at ${kHz(device)}`]);
        await page.keyboard.press(' ');
        const output = await render(page);
        for (let c = 0; c < 2; c++) {
          const wrong = mismatches(output[c], 0, output[c].length, (i) => expected[c][i]);
          assert.equal(wrong, 0, `channel ${c}: ${wrong} of ${output[c].length} samples differ`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
        await server.stop();
      }
    });
  }
}

test('B = −A delayed by 37 frames: Δ is digital silence once compensated, 16 and 24 bits', async () => {
  for (const bits of [16, 24]) {
    const a = join(suite.dir, `null-${bits}-a.wav`);
    pcmWav(a, { rate: 44100, bits, channels: 2, seconds: 1, seed: 5 });
    const b = join(suite.dir, `null-${bits}-b.wav`);
    pcmWav(b, { rate: 44100, bits, channels: 2, seconds: 1, seed: 5, invertDelay: 37 });
    const server = await startWorkbench([a, b]);
    const { context, page, errors } = await openPatched(suite.browser, server.url, { offline: { sampleRate: 44100, frames: 40000 } });
    try {
      await page.getByTestId('alignment-compensate').click();
      await page.keyboard.press('D');
      await page.keyboard.press(' ');
      const output = await render(page);
      // Frames 5 and 6 hold −full scale, whose negation a file cannot hold.
      const loud = output.map((channel) => channel.filter((v, i) => v !== 0 && i !== 5 && i !== 6).length);
      assert.deepEqual(loud, [0, 0], `${bits}-bit`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.stop();
    }
  }
});

test('a switch lands on the named frame, and between identical lanes keeps their level over 12 ms', async () => {
  const rate = 48000;
  const a = join(suite.dir, 'switch-a.wav');
  const laneA = pcmWav(a, { rate, bits: 16, channels: 2, seconds: 1, seed: 11 });
  const same = join(suite.dir, 'switch-same.wav');
  pcmWav(same, { rate, bits: 16, channels: 2, seconds: 1, seed: 11 });
  const other = join(suite.dir, 'switch-other.wav');
  const laneOther = pcmWav(other, { rate, bits: 16, channels: 2, seconds: 1, seed: 12 });
  // The page names the frame 30 ms after the clock's, in whole render
  // quanta: 1,536 frames at 48 kHz.
  const at = 0.2;
  const named = at * rate + 1536;
  const fade = 480;
  for (const [b, laneB] of [[same, laneA], [other, laneOther]]) {
    const server = await startWorkbench([a, b]);
    const { context, page, errors } = await openPatched(suite.browser, server.url, { offline: { sampleRate: rate, frames: rate * 0.5 } });
    try {
      await page.keyboard.press(' ');
      const output = await render(page, [{ at, action: () => page.keyboard.press('x') }]);
      assert.equal(laneOffset(output[0], laneA[0], 1000), 0);
      for (let c = 0; c < 2; c++) {
        for (let i = 0; i <= named; i++) assert.equal(output[c][i], laneA[c][i], `channel ${c} frame ${i} is A's`);
        for (let i = named + fade; i < output[c].length; i++) assert.equal(output[c][i], laneB[c][i], `channel ${c} frame ${i} is B's`);
      }
      if (b === other) {
        assert.notEqual(output[0][named + 1], laneA[0][named + 1], 'the fade starts on the named frame');
      } else {
        const span = Math.round(0.012 * rate);
        const energy = (values) => values.reduce((sum, v) => sum + v * v, 0);
        const db = 10 * Math.log10(energy(output[0].slice(named, named + span)) / energy(laneA[0].slice(named, named + span)));
        assert.ok(Math.abs(db) <= 0.2, `switch energy ${db.toFixed(3)} dB`);
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.stop();
    }
  }
});

test('shown equals heard within one render quantum, through a loop', async () => {
  const rate = 48000;
  const a = join(suite.dir, 'shown-ramp.wav');
  writeFileSync(a, rampWavBytes({ seconds: 3, sampleRate: rate }));
  const b = join(suite.dir, 'shown-other.wav');
  pcmWav(b, { rate, bits: 16, channels: 2, seconds: 3, seed: 4 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openPatched(suite.browser, server.url, { offline: { sampleRate: rate, frames: rate * 2.5 } });
  try {
    const stage = await page.getByTestId('stage-waveform').boundingBox();
    const y = stage.y + stage.height / 2;
    await page.mouse.move(stage.x + stage.width * 0.2, y);
    await page.mouse.down();
    await page.mouse.move(stage.x + stage.width * 0.4, y, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.press('r');
    await page.keyboard.press(' ');
    const shown = {};
    // The shown position follows animation frames; while the rendering is
    // paused it settles on the paused instant.
    const settled = async () => {
      let last = null;
      return until(async () => {
        const now = await textOf(page, 'transport-position');
        const same = now === last;
        last = now;
        await new Promise((r) => setTimeout(r, 100));
        return same && now;
      }, 'the shown position to settle');
    };
    const steps = [0.5, 1.0, 1.45, 2.2].map((at) => ({ at, action: async () => { shown[at] = secondsOf(await settled()); } }));
    const output = await render(page, steps);
    const frames = rate * 3;
    for (const { at } of steps) {
      // The ramp's sample at the last rendered frame tells the frame heard.
      const sample = output[0][Math.round(at * rate) - 1];
      const heard = (Math.round(sample * 32768 + 32767) / 65534) * frames / rate + 1 / rate;
      assert.ok(Math.abs(heard - shown[at]) <= 128 / rate + 0.001, `at ${at} s: heard ${heard.toFixed(4)} s, shown ${shown[at]} s`);
    }
    assert.ok(shown[2.2] < 1.3, 'the loop wrapped');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
