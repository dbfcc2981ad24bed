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

// The output's energy over the four fades against the mean of the two
// lanes' over the same frames, in dB. Between identical lanes a fade changes
// the output by rounding at most, so any window near the switch reads the
// same: `identical` lets a switch show no fade.
function switchEnergy(output, lanes, identical) {
  let heard = 0;
  let lanesMean = 0;
  for (const at of SWITCHES) {
    const found = fadeStart(output, lanes, Math.round(at * RATE));
    assert.ok(found !== null || identical, `a fade after the switch at ${at} s`);
    const named = found ?? Math.round(at * RATE);
    for (let c = 0; c < 2; c++) {
      heard += energy(output[c], named, named + FADE);
      lanesMean += (energy(lanes[0][c], named, named + FADE) + energy(lanes[1][c], named, named + FADE)) / 2;
    }
  }
  return 10 * Math.log10(heard / lanesMean);
}

// Starts the program with `args`, plays and switches at each of SWITCHES
// (`press(page, i)`), and checks the energy over the fades against the
// lanes `lanesOf(output)` names.
async function checkSwitches(t, args, press, lanesOf, identical = false) {
  const server = await startWorkbench(args);
  const { context, page, errors } = await openPatched(suite.browser, server.url, {
    offline: { sampleRate: RATE, frames: Math.round(RATE * 0.9) },
  });
  try {
    await page.keyboard.press(' ');
    const output = await render(page, SWITCHES.map((at, i) => ({ at, action: () => press(page, i) })));
    const db = switchEnergy(output, lanesOf(output), identical);
    t.diagnostic(`switch energy ${db.toFixed(3)} dB`);
    assert.ok(Math.abs(db) <= 0.25, `switch energy ${db.toFixed(3)} dB`);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
}

for (const { name, pair, blind } of CASES) {
  test(`switches between ${name} lanes keep the level within ±0.25 dB over the fade`, async (t) => {
    const tag = name.replace(/\W+/g, '-');
    const [first, second] = PAIRS[pair](tag, blind);
    await checkSwitches(
      t,
      [...(blind ? ['--blind'] : []), first, second],
      (page) => page.keyboard.press('x'),
      () => [fileSamples(first), fileSamples(second)],
      pair === 'identical',
    );
  });
}

// A blind session's switches between the source and a candidate: both
// candidates are the source's music under a little noise of their own, so
// either way the switch is within one signal and keeps its level.
test('blind switches between the source and a candidate keep the level within ±0.25 dB over the fade', async (t) => {
  const [source, second] = pairFiles('blind-source', (x, y) => 0.95 * x + 0.1 * y);
  const [, third] = pairFiles('blind-source-other', (x, _y, offset) => 0.95 * x + 0.1 * ((offset * 7919) % 3001 - 1500));
  await checkSwitches(
    t,
    ['--blind', '--source', source, second, third],
    (page, i) => page.getByTestId(i % 2 === 0 ? 'lane-label-SRC' : 'switch-A').click(),
    (output) => {
      // Whichever file the draw put behind A is the one heard before the first switch.
      const a = [fileSamples(second), fileSamples(third)].find((lane) => lane[0][1000] === output[0][1000]);
      assert.ok(a, 'A is one of the candidates');
      return [a, fileSamples(source)];
    },
  );
});
