// Notes, verdict and conclusion end to end: what the page sends is checked
// in the record file the binary writes, and the process's exit status.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import {
  LONG, browserSuite, openWorkbench, textOf, screenshot, startWorkbench, tempDir, until, writeWav,
} from './support.mjs';

const suite = browserSuite();

const text = textOf;

async function entryIds(page) {
  return page.getByTestId('ledger-entries').locator('li').evaluateAll((rows) =>
    rows.map((row) => row.dataset.testid.replace('ledger-entry-', '')));
}

async function saveVerdict(page, { prefer, stars, criterion, context }) {
  await page.getByTestId('open-verdict').click();
  await page.getByTestId(`prefer-${prefer}`).click();
  if (stars) await page.getByTestId(`confidence-${stars}`).click();
  if (criterion) await page.getByTestId('verdict-criterion').fill(criterion);
  if (context) await page.getByTestId('verdict-context').fill(context);
  await page.getByTestId('save-verdict').click();
  await page.getByTestId('verdict-modal').waitFor({ state: 'detached', timeout: LONG });
}

test('open session: observations, undo and redo, verdict, conclusion and the record on disk', async () => {
  const work = tempDir('qm-record-');
  const a = writeWav(join(suite.dir, 'first.wav'), { seconds: 4, seed: 21 });
  const b = writeWav(join(suite.dir, 'second.wav'), { seconds: 4, seed: 22 });
  const server = await startWorkbench([a, b], { cwd: work });
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    // Enter pins on the live lane, Shift+Enter on both.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+Enter');
    let ids = await entryIds(page);
    assert.equal(ids.length, 2);
    assert.equal(await page.getByTestId(`ledger-caret-${ids[0]}`).textContent(), '▼');
    assert.equal(await page.getByTestId(`ledger-caret-${ids[1]}`).textContent(), '◆');
    assert.equal(await page.getByTestId(`stage-waveform-caret-${ids[1]}`).getAttribute('data-caret-candidate'), 'both');
    assert.equal(await page.getByTestId(`stage-waveform-caret-${ids[1]}`).getAttribute('data-active'), 'true');

    // Tab reaches the composer; a note pins on the live lane, at the seeked
    // position, inside the selected region.
    const box = await page.getByTestId('stage-waveform').boundingBox();
    await page.mouse.move(box.x + box.width * 0.5, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.75, box.y + 20, { steps: 5 });
    await page.mouse.up();
    await page.mouse.click(box.x + box.width * 0.5, box.y + 20);
    await page.keyboard.press('x');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.testid), 'composer');
    await page.keyboard.type('  airy top end  ');
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('composer').inputValue(), '');
    ids = await entryIds(page);
    assert.equal(ids.length, 3);
    assert.equal(await text(page, `ledger-text-${ids[2]}`), 'airy top end');
    assert.match(await text(page, `ledger-seek-${ids[2]}`), /^▲ 0:02\.\d{3} ⟳$/);

    // Edit the first note: Escape abandons, Enter commits.
    assert.equal(await text(page, `ledger-text-${ids[0]}`), '(click to add a note)');
    await page.getByTestId(`ledger-text-${ids[0]}`).click();
    await page.getByTestId(`ledger-text-input-${ids[0]}`).fill('abandoned');
    await page.keyboard.press('Escape');
    assert.equal(await text(page, `ledger-text-${ids[0]}`), '(click to add a note)');
    await page.getByTestId(`ledger-text-${ids[0]}`).click();
    await page.getByTestId(`ledger-text-input-${ids[0]}`).fill('wider image');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, `ledger-text-${ids[0]}`), 'wider image');

    // Undo and redo the edit, by key and by button; delete and undo it.
    await page.getByTestId('hello').click();
    await page.keyboard.press('Control+z');
    assert.equal(await text(page, `ledger-text-${ids[0]}`), '(click to add a note)');
    await page.keyboard.press('Control+Shift+Z');
    assert.equal(await text(page, `ledger-text-${ids[0]}`), 'wider image');
    await page.getByTestId(`ledger-delete-${ids[1]}`).click();
    assert.equal((await entryIds(page)).length, 2);
    await page.getByTestId('ledger-undo').click();
    assert.deepEqual(await entryIds(page), ids);
    assert.equal(await page.getByTestId('ledger-redo').isEnabled(), true);

    // The verdict: four stars for B, a criterion and a context.
    assert.equal(await page.getByTestId('conclude').isDisabled(), true);
    await page.getByTestId('open-verdict').click();
    await page.getByTestId('prefer-B').click();
    assert.equal(await page.getByTestId('save-verdict').isDisabled(), true);
    await page.getByTestId('verdict-modal').getByText('Pick a confidence to save.').waitFor({ timeout: LONG });
    await page.getByTestId('cancel-verdict').click();
    await saveVerdict(page, { prefer: 'B', stars: 4, criterion: ' clarity ', context: 'mastering shoot-out' });
    assert.equal(await text(page, 'verdict-summary'), 'Prefers B ★★★★☆');
    assert.equal(await page.getByTestId('verdict-stars-B').getAttribute('title'), 'Preferred — confidence 4/5');
    assert.equal(await text(page, 'open-verdict'), 'Edit verdict…');

    // A double press posts once: a second post could only fail against the
    // ended run and hide the written path behind its error.
    await page.getByTestId('conclude').dblclick();
    const shown = await text(page, 'conclude-path');
    const match = shown.match(/^Record written to (\/.*\.json)$/);
    assert.ok(match, shown);
    assert.equal(await page.getByTestId('conclude').isDisabled(), true);
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    assert.equal(await page.getByTestId('conclude-error').count(), 0);

    const record = JSON.parse(readFileSync(match[1], 'utf8'));
    assert.equal(record.mode, 'ab');
    assert.deepEqual(record.result, { preference: 'B', confidence: 4, criterion: 'clarity' });
    assert.equal(record.context, 'mastering shoot-out');
    assert.equal(record.loops.length, 1);
    const [loop] = record.loops;
    assert.ok(loop.start_ms >= 1900 && loop.start_ms <= 2100 && loop.end_ms >= 2900 && loop.end_ms <= 3100, JSON.stringify(loop));
    assert.equal(record.observations.length, 3);
    const [first, second, third] = record.observations;
    assert.deepEqual(Object.keys(first).sort(), ['at', 'candidate', 'position_ms', 'text']);
    assert.deepEqual([first.candidate, first.text, first.position_ms], ['A', 'wider image', 0]);
    assert.equal(second.candidate, undefined);
    assert.deepEqual([third.candidate, third.text, third.loop], ['B', 'airy top end', 0]);
    assert.ok(Math.abs(third.position_ms - loop.start_ms) <= 10, `${third.position_ms} near ${loop.start_ms}`);
    assert.match(first.at, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

test('blind session with loudness matching: names hidden, then the reveal', async () => {
  const work = tempDir('qm-record-');
  const a = writeWav(join(suite.dir, 'loud.wav'), { seconds: 3, seed: 31, amplitude: 0.6 });
  const b = writeWav(join(suite.dir, 'quiet.wav'), { seconds: 3, seed: 32, amplitude: 0.2 });
  const server = await startWorkbench(['--blind', '--loudness-match', a, b], { cwd: work });
  const { context, page } = await openWorkbench(suite.browser, server.url);
  try {
    assert.equal(
      await text(page, 'loudness-match'),
      'Loudness matching active — not mastered levels (BS.1770 integrated). Per-lane figures are hidden until reveal.',
    );
    assert.equal(await page.getByTestId('lanes').count(), 0);
    assert.equal(await text(page, 'switch-A'), '● A');
    assert.equal(await text(page, 'switch-B'), '  B');
    const body = await page.locator('body').textContent();
    assert.ok(!body.includes('loud.wav') && !body.includes('quiet.wav'), 'no file name on the blind page');
    await page.getByTestId('switch-B').click();
    assert.equal(await page.getByTestId('switch-B').getAttribute('data-live'), 'true');
    assert.equal(await page.getByTestId('switch-B').getAttribute('aria-pressed'), 'true');
    await saveVerdict(page, { prefer: 'A', stars: 2 });
    assert.equal(await text(page, 'verdict-stars-A'), '★★☆☆☆');
    await screenshot(page, 'workbench-blind.png');

    await page.getByTestId('conclude').click();
    await page.getByTestId('conclude-path').waitFor({ timeout: LONG });
    // The reveal is a table: label, file name (full path on hover), LUFS, gain.
    const lanes = {};
    for (const label of ['A', 'B']) {
      const file = page.getByTestId(`reveal-file-${label}`);
      const path = await file.getAttribute('title');
      assert.equal(await file.textContent(), path.split('/').at(-1));
      assert.match(await text(page, `reveal-lufs-${label}`), /^-\d+\.\d LUFS$/);
      const gain = await text(page, `reveal-gain-${label}`);
      assert.match(gain, /^(-\d+\.\d|0\.0) dB$/);
      lanes[label] = { path, gain: Number(gain.replace(' dB', '')) };
      // The banner now shows the figures, and the switch buttons the names.
      assert.match(await text(page, `loudness-${label}`), new RegExp(`^${label} = ${path.split('/').at(-1)}: -\\d+\\.\\d LUFS, (-\\d+\\.\\d|0\\.0) dB$`));
      assert.equal(await text(page, `switch-name-${label}`), ` ${path.split('/').at(-1)}`);
    }
    assert.equal(await text(page, 'reveal-preferred'), `You preferred A = ${lanes.A.path.split('/').at(-1)} ★★☆☆☆`);
    assert.ok(!(await text(page, 'loudness-match')).includes('hidden until reveal'));
    await screenshot(page, 'workbench-blind-revealed.png');
    assert.deepEqual([lanes.A.path, lanes.B.path].sort(), [a, b].sort());
    // Only the louder file is attenuated, whichever label it drew.
    const louder = lanes.A.path === a ? lanes.A : lanes.B;
    const quieter = louder === lanes.A ? lanes.B : lanes.A;
    assert.ok(louder.gain < 0 && quieter.gain === 0, JSON.stringify(lanes));
    assert.deepEqual(await server.exit, { code: 0, signal: null });
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

test('an existing record at --out is refused and left unchanged', async () => {
  const a = writeWav(join(suite.dir, 'keep-a.wav'), { seconds: 1, seed: 41 });
  const b = writeWav(join(suite.dir, 'keep-b.wav'), { seconds: 1, seed: 42 });
  const out = join(suite.dir, 'existing.json');
  writeFileSync(out, '{"kept": true}\n');
  const server = await startWorkbench(['--out', out, a, b]);
  const { context, page } = await openWorkbench(suite.browser, server.url);
  try {
    await saveVerdict(page, { prefer: 'none' });
    assert.equal(await text(page, 'verdict-summary'), 'No preference');
    await page.getByTestId('conclude').click();
    assert.equal(await text(page, 'conclude-error'), `Conclude refused: refusing to overwrite an existing record at ${out}`);
    await until(() => page.getByTestId('conclude').isEnabled(), 'Conclude to be offered again');
    assert.equal(readFileSync(out, 'utf8'), '{"kept": true}\n');
    assert.equal(server.child.exitCode, null);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a reload keeps the notes, the region and the verdict; the conclusion makes the page read-only', async () => {
  const work = tempDir('qm-record-');
  const a = writeWav(join(suite.dir, 'reload-a.wav'), { seconds: 4, seed: 61 });
  const b = writeWav(join(suite.dir, 'reload-b.wav'), { seconds: 4, seed: 62 });
  const server = await startWorkbench([a, b], { cwd: work });
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    assert.equal(await page.getByTestId('restored').count(), 0);
    await page.keyboard.press('Enter');
    await page.keyboard.press('Shift+Enter');
    const box = await page.getByTestId('stage-waveform').boundingBox();
    await page.mouse.move(box.x + box.width * 0.25, box.y + 20);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + 20, { steps: 5 });
    await page.mouse.up();
    await page.keyboard.press('Enter');
    await page.getByTestId(`ledger-delete-${(await entryIds(page))[0]}`).click();
    await saveVerdict(page, { prefer: 'B', stars: 4 });
    const ids = await entryIds(page);
    const region = await text(page, 'loop-status');

    await page.reload();
    await page.getByTestId('workbench').waitFor({ timeout: LONG });
    assert.equal(await text(page, 'restored'), 'Restored 2 observations from this tab');
    assert.deepEqual(await entryIds(page), ids);
    assert.equal(await text(page, 'loop-status'), region);
    assert.equal(await text(page, 'verdict-summary'), 'Prefers B ★★★★☆');
    // The undo history came back too: the deleted pin returns.
    await page.getByTestId('ledger-undo').click();
    await until(async () => (await entryIds(page)).length === 3, 'the deleted pin to return');

    await page.getByTestId('conclude').click();
    const shown = await text(page, 'concluded');
    assert.match(shown, /^Concluded — record written to \/.*\.json$/);
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    // Read-only: nothing can be added, edited or re-decided.
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+z');
    assert.equal((await entryIds(page)).length, 3);
    for (const id of ['composer', 'composer-pin', 'open-verdict', 'ledger-undo', `ledger-delete-${ids[0]}`]) {
      assert.equal(await page.getByTestId(id).isDisabled(), true, `${id} disabled`);
    }
    assert.equal(await page.getByTestId('restored').count(), 0);
    // Nothing is kept for a later reload of this tab.
    assert.equal(await page.evaluate(() => sessionStorage.length), 0);
    const record = JSON.parse(readFileSync(shown.replace('Concluded — record written to ', ''), 'utf8'));
    assert.equal(record.observations.length, 3);
    assert.deepEqual(record.result, { preference: 'B', confidence: 4 });
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

test('a lane that does not decode is named with its file', async () => {
  const a = writeWav(join(suite.dir, 'fine.wav'), { seconds: 1, seed: 71 });
  const b = writeWav(join(suite.dir, 'mix-v2.wav'), { seconds: 1, seed: 72 });
  const server = await startWorkbench([a, b]);
  const session = await (await fetch(`${server.origin}/session?token=${server.token}`)).json();
  const laneB = session.candidates.find((candidate) => candidate.label === 'B').audio;
  const context = await suite.browser.newContext();
  try {
    // Every page of B comes back as something that is not a page.
    await context.route(`${server.origin}${laneB}/pcm**`, (route) => route.fulfill({ status: 200, body: 'not audio at all' }));
    const page = await context.newPage();
    await page.goto(server.url);
    const error = await text(page, 'session-error');
    assert.match(error, /^Could not load session: Could not decode lane B \(mix-v2\.wav\): \S/);
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a damaged playback copy is named with the way to mend it', async () => {
  const a = writeWav(join(suite.dir, 'intact.wav'), { seconds: 1, seed: 81 });
  const b = writeWav(join(suite.dir, 'damaged.wav'), { seconds: 1, seed: 82 });
  const server = await startWorkbench([a, b]);
  const session = await (await fetch(`${server.origin}/session?token=${server.token}`)).json();
  const laneB = session.candidates.find((candidate) => candidate.label === 'B');
  // B's proxy as cached (named by its content's digest), with bytes in the
  // middle of its audio flipped: a FLAC frame whose CRC no longer matches.
  const cached = join(server.cacheHome, 'quellmark-compare', `${laneB.sha256}.flac`);
  assert.ok(statSync(cached).isFile(), 'the proxy file in the cache');
  const bytes = readFileSync(cached);
  for (let i = Math.floor(bytes.length / 2); i < Math.floor(bytes.length / 2) + 16; i++) bytes[i] ^= 0x5a;
  writeFileSync(cached, bytes);
  const context = await suite.browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(server.url);
    assert.equal(await text(page, 'session-error'), "Lane B's playback copy is damaged: run `quellmark-compare` again to make a new one");
  } finally {
    await context.close();
    await server.stop();
  }
});
