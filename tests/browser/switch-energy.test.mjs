// A switch keeps the level of what is heard, whatever the pair: the same
// signal crossfades at equal gain, different signals at equal power, open
// and blind alike. Offline renders of the page's own AudioWorklet, four
// switches each; the energy over the fades is measured against the mean of
// the two lanes' over the same frames, which does not depend on which file
// a blind session put behind which label.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { writeFileSync } from 'node:fs';
import { browserSuite, startWorkbench, wavBytes } from './support.mjs';
import { fileSamples, openPatched, render } from './harness.mjs';

const suite = browserSuite();
const RATE = 48000;
// The fade lasts 10 ms.
const FADE = 480;
// Whole render quanta, so that each pause lands on its instant.
const SWITCHES = [0.2, 0.4, 0.6, 0.8];

// Second file of a pair from the first's noise (seed 21): `mix(first, other)`
// gives each 16-bit sample, `other` being an independent noise (seed 22).
function pairFiles(name, mix) {
  const first = wavBytes({ seconds: 1, sampleRate: RATE, seed: 21 });
  const other = wavBytes({ seconds: 1, sampleRate: RATE, seed: 22 });
  const second = Buffer.from(first);
  for (let offset = 44; offset < first.length; offset += 2) {
    const value = Math.round(mix(first.readInt16LE(offset), other.readInt16LE(offset), offset));
    second.writeInt16LE(Math.max(-32768, Math.min(32767, value)), offset);
  }
  const a = join(suite.dir, `${name}-1.wav`);
  const b = join(suite.dir, `${name}-2.wav`);
  writeFileSync(a, first);
  writeFileSync(b, second);
  return [a, b];
}

const PAIRS = {
  // A blind session refuses identical content, so its "identical" pair
  // differs in one sample, far from every fade.
  identical: (name, blind) => pairFiles(name, (x, _y, offset) => (blind && offset === 44 ? x ^ 1 : x)),
  // The same music under a little independent noise (−20 dB).
  correlated: (name) => pairFiles(name, (x, y) => 0.95 * x + 0.1 * y),
  uncorrelated: (name) => pairFiles(name, (_x, y) => y),
};

const CASES = [
  { name: 'identical, open', pair: 'identical', blind: false },
  { name: 'identical but for one sample, blind', pair: 'identical', blind: true },
  { name: 'correlated, open', pair: 'correlated', blind: false },
  { name: 'correlated, blind', pair: 'correlated', blind: true },
  { name: 'uncorrelated, open', pair: 'uncorrelated', blind: false },
  { name: 'uncorrelated, blind', pair: 'uncorrelated', blind: true },
];

// The frame a fade starts on, found in the output: the last that is still
// the outgoing lane's alone, within 100 ms of the key press; null when the
// output stays that lane's.
function fadeStart(output, lanes, from) {
  const outgoing = lanes.find((lane) => lane[0][from] === output[0][from]);
  for (let i = from; i < from + RATE / 10; i++) {
    if (output[0][i] !== outgoing[0][i]) return i - 1;
  }
  return null;
}

const energy = (channel, from, to) => {
  let sum = 0;
  for (let i = from; i < to; i++) sum += channel[i] * channel[i];
  return sum;
};

for (const { name, pair, blind } of CASES) {
  test(`switches between ${name} lanes keep the level within ±0.25 dB over the fade`, async (t) => {
    const tag = name.replace(/\W+/g, '-');
    const [first, second] = PAIRS[pair](tag, blind);
    const server = await startWorkbench([...(blind ? ['--blind'] : []), first, second]);
    const { context, page, errors } = await openPatched(suite.browser, server.url, {
      offline: { sampleRate: RATE, frames: Math.round(RATE * 0.9) },
    });
    try {
      await page.keyboard.press(' ');
      const output = await render(page, SWITCHES.map((at) => ({ at, action: () => page.keyboard.press('x') })));
      const lanes = [fileSamples(first), fileSamples(second)];
      let heard = 0;
      let lanesMean = 0;
      for (const at of SWITCHES) {
        // Between identical lanes a fade changes the output by rounding at
        // most, so any window near the switch reads the same.
        const found = fadeStart(output, lanes, Math.round(at * RATE));
        assert.ok(found !== null || pair === 'identical', `a fade after the switch at ${at} s`);
        const named = found ?? Math.round(at * RATE);
        for (let c = 0; c < 2; c++) {
          heard += energy(output[c], named, named + FADE);
          lanesMean += (energy(lanes[0][c], named, named + FADE) + energy(lanes[1][c], named, named + FADE)) / 2;
        }
      }
      const db = 10 * Math.log10(heard / lanesMean);
      t.diagnostic(`switch energy ${db.toFixed(3)} dB`);
      assert.ok(Math.abs(db) <= 0.25, `switch energy ${db.toFixed(3)} dB`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.stop();
    }
  });
}
