// The keyboard never gets lost: clicked buttons and checkboxes leave the
// shortcuts working, Tab-focused buttons answer Enter and Space, dialogs are
// modal and keep Tab inside, held keys act once (steps may repeat), Tab
// walks through every control of the page, and [ and ] set the region.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { delayedWav } from './harness.mjs';
import { LONG, browserSuite, openWorkbench, seconds, startWorkbench, textOf, writeWav } from './support.mjs';

const suite = browserSuite();
const text = textOf;
const focusedId = (page) => page.evaluate(() => document.activeElement?.dataset?.testid ?? document.activeElement?.tagName);
const entries = (page) => page.getByTestId('ledger-entries').locator('li').count();
const insideDialog = (page, id) =>
  page.evaluate((dialog) => document.querySelector(`[data-testid="${dialog}"]`).contains(document.activeElement), id);

test('keyboard: focus, buttons, checkbox, auto-repeat and modal dialogs', async () => {
  const a = writeWav(join(suite.dir, 'k-a.wav'), { seconds: 20, seed: 51 });
  const b = writeWav(join(suite.dir, 'k-b.wav'), { seconds: 20, seed: 52 });
  const server = await startWorkbench([a, b]);
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    // A clicked checkbox does not keep the focus: x still switches, and
    // Space plays rather than unticking the box.
    await page.getByTestId('stop-returns').click();
    assert.equal(await page.getByTestId('stop-returns').isChecked(), true);
    await page.keyboard.press('x');
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'play-toggle'), 'Stop');
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'play-toggle'), 'Play');
    assert.equal(await page.getByTestId('stop-returns').isChecked(), true);

    // Space on a checkbox that has the focus plays, and the tick stays.
    await page.getByTestId('stop-returns').focus();
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'play-toggle'), 'Stop');
    assert.equal(await page.getByTestId('stop-returns').isChecked(), true);
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'play-toggle'), 'Play');

    // A clicked button leaves the shortcuts working: Enter pins.
    await page.getByTestId('rewind').click();
    assert.notEqual(await focusedId(page), 'rewind');
    await page.keyboard.press('Enter');
    assert.equal(await entries(page), 1);
    // Enter pressed at once after a click reaches the shortcuts, never the
    // clicked button: each click switches once and each Enter pins.
    for (const expected of ['Live: A', 'Live: B']) {
      await page.getByTestId('switch').click();
      await page.keyboard.press('Enter');
      assert.equal(await text(page, 'live-lane'), expected);
    }
    assert.equal(await entries(page), 3);

    // A button reached by the keyboard is pressed by Enter and by Space,
    // which neither pin nor play.
    await page.getByTestId('switch').focus();
    await page.keyboard.press('Enter');
    assert.equal(await text(page, 'live-lane'), 'Live: A');
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    assert.equal(await entries(page), 3);
    assert.equal(await text(page, 'play-toggle'), 'Play');
    // Tab from the composer moves on to its Pin button, where Enter presses
    // it: with an empty composer that pins nothing.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'composer');
    await page.keyboard.type('tabbed note');
    await page.keyboard.press('Tab');
    assert.equal(await focusedId(page), 'composer-pin');
    await page.keyboard.press('Enter');
    assert.equal(await entries(page), 4);
    await page.evaluate(() => document.activeElement.blur());

    // Held keys: Space toggles once, Enter pins once, r toggles once;
    // an arrow steps on every repeat.
    await page.keyboard.down(' ');
    await page.keyboard.down(' ');
    await page.keyboard.down(' ');
    await page.keyboard.up(' ');
    assert.equal(await text(page, 'play-toggle'), 'Stop');
    await page.keyboard.press(' ');
    await page.keyboard.down('Enter');
    await page.keyboard.down('Enter');
    await page.keyboard.up('Enter');
    assert.equal(await entries(page), 5);
    await page.getByTestId('rewind').click();
    const before = seconds(await text(page, 'transport-position'));
    await page.keyboard.down('ArrowRight');
    await page.keyboard.down('ArrowRight');
    await page.keyboard.down('ArrowRight');
    await page.keyboard.up('ArrowRight');
    assert.equal(seconds(await text(page, 'transport-position')) - before, 6);

    // The verdict dialog is modal: Tab stays inside, shortcuts are off.
    await page.getByTestId('open-verdict').click();
    const verdict = page.getByTestId('verdict-modal');
    assert.equal(await verdict.getAttribute('aria-modal'), 'true');
    for (let i = 0; i < 12; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await insideDialog(page, 'verdict-modal'), `Tab ${i + 1} left the dialog`);
    }
    await page.keyboard.press('Shift+Tab');
    assert.ok(await insideDialog(page, 'verdict-modal'));
    // A click on one of its buttons keeps the focus inside too.
    await page.getByTestId('prefer-B').click();
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await insideDialog(page, 'verdict-modal'), `Tab ${i + 1} after a click left the dialog`);
    }
    await page.evaluate(() => document.querySelector('[data-testid="verdict-modal"] [data-testid="cancel-verdict"]').focus());
    await page.keyboard.press('x');
    await page.keyboard.press('?');
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    assert.equal(await page.getByTestId('help-modal').count(), 0);
    assert.equal(await page.getByTestId('composer').inputValue(), '');
    await page.keyboard.press('Enter');
    await verdict.waitFor({ state: 'detached', timeout: LONG });
    assert.equal(await entries(page), 5);

    // The help dialog: only its own key works, and Tab stays inside.
    await page.keyboard.press('?');
    const help = page.getByTestId('help-modal');
    assert.equal(await help.getAttribute('aria-modal'), 'true');
    assert.match(await help.textContent(), /ctrl\+wheel or pinch on a display — zoom around the pointer/);
    assert.match(await help.textContent(), /space on a checkbox — play \/ stop/);
    await page.keyboard.press('x');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      assert.ok(await insideDialog(page, 'help-modal'));
    }
    await page.keyboard.press('?');
    await help.waitFor({ state: 'detached', timeout: LONG });
    await page.keyboard.press('x');
    assert.equal(await text(page, 'live-lane'), 'Live: A');
    assert.equal(await entries(page), 5);

    // A dialog opened and closed with the pointer leaves Space to the shortcuts.
    await page.getByTestId('open-verdict').click();
    await page.getByTestId('cancel-verdict').click();
    await page.getByTestId('verdict-modal').waitFor({ state: 'detached', timeout: LONG });
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'play-toggle'), 'Stop');
    assert.equal(await page.getByTestId('verdict-modal').count(), 0);
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'play-toggle'), 'Play');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});

// The focused control, named by its data-testid with an observation's id
// replaced by "{id}"; "BODY" when no control has the focus.
const focusedControl = (page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return 'BODY';
    return (element.dataset?.testid ?? `${element.tagName}:${element.getAttribute('aria-label') ?? element.textContent}`)
      .replace(/-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/, '-{id}');
  });

// Presses `key` until a control comes round again; returns the controls in
// the order reached, beginning with the one the first press reached.
async function walk(page, key) {
  const reached = [];
  for (let i = 0; i < 100; i++) {
    await page.keyboard.press(key);
    const control = await focusedControl(page);
    if (control === 'BODY') continue;
    if (reached.includes(control)) return reached;
    reached.push(control);
  }
  throw new Error(`the focus never came round: ${reached.join(', ')}`);
}

// Presses `key` (Tab unless told) until `id` has the focus.
async function tabTo(page, id, key = 'Tab') {
  for (let i = 0; i < 100; i++) {
    await page.keyboard.press(key);
    if ((await focusedControl(page)) === id) return;
  }
  throw new Error(`${key} never reached ${id}`);
}

test('keyboard: Tab reaches every control, each works from the keyboard, and [ ] set the region', async () => {
  const a = writeWav(join(suite.dir, 'walk-a.wav'), { seconds: 12, sampleRate: 48000, seed: 61 });
  const b = delayedWav(a, join(suite.dir, 'walk-b.wav'), 480);
  // The conclusion writes its record in the working folder.
  const server = await startWorkbench([a, b], { cwd: suite.dir });
  const { context, page, errors } = await openWorkbench(suite.browser, server.url);
  try {
    await page.getByTestId('alignment-compensate').waitFor({ timeout: LONG });
    const end = (await text(page, 'transport-position')).split(' / ')[1];
    assert.equal(end, '0:12.010');

    // Each press at the playhead the steps before it leave: `[` keeps an end
    // after it, else runs to the end; `]` keeps a start before it, else
    // runs from 0; a mark that leaves no length changes nothing.
    const marks = [
      { keys: [']'], region: 'No region' },
      { keys: ['=', '=', '['], region: `Region 0:04.000–${end}` },
      { keys: ['=', '=', ']'], region: 'Region 0:04.000–0:08.000' },
      { keys: ['0', '=', '['], region: 'Region 0:02.000–0:08.000' },
      { keys: ['=', '=', '=', '=', '['], region: `Region 0:10.000–${end}` },
      { keys: ['-', '-', ']'], region: 'Region 0:00.000–0:06.000' },
      { keys: ['r'], region: 'Region 0:00.000–0:06.000 (looping)' },
      { keys: ['0', '=', '['], region: 'Region 0:02.000–0:06.000 (looping)' },
    ];
    for (const { keys, region } of marks) {
      for (const key of keys) await page.keyboard.press(key);
      assert.equal(await text(page, 'loop-status'), region, `after ${keys.join(' ')}`);
    }
    // An observation puts its seek, note and delete controls in the ledger.
    await page.keyboard.press('Enter');

    // From the page Tab goes to the composer; from there on it walks the
    // whole page and comes round again, and Shift+Tab walks it backwards.
    const forward = await walk(page, 'Tab');
    assert.equal(forward[0], 'composer');
    const controls = [
      'view-waveform', 'view-loudness', 'view-spectral', 'view-spectrum', 'zoom-in', 'zoom-out', 'zoom-fit',
      'position-seek', 'transport-position', 'play-toggle', 'switch', 'rewind', 'loop-toggle', 'clear-region',
      'stop-returns', 'alignment-compensate', 'abx-toggle', 'help-button', 'lane-label-A', 'lane-name-A',
      'lane-label-B', 'lane-name-B',
      'ledger-undo', 'composer', 'composer-pin', 'ledger-seek-{id}', 'ledger-text-{id}', 'ledger-delete-{id}',
      'open-verdict',
    ];
    for (const control of controls) assert.ok(forward.includes(control), `Tab never reached ${control}: ${forward.join(', ')}`);
    await page.evaluate(() => document.activeElement.blur());
    const backward = await walk(page, 'Shift+Tab');
    assert.deepEqual([...backward].sort(), [...forward].sort());
    assert.deepEqual(backward.slice(1).reverse(), forward.slice(1));

    // What Enter and Space do on controls the keyboard reached.
    await page.evaluate(() => document.activeElement.blur());
    await tabTo(page, 'view-loudness');
    await page.keyboard.press(' ');
    assert.equal(await page.getByTestId('view-loudness').getAttribute('aria-pressed'), 'true');
    await tabTo(page, 'alignment-compensate');
    await page.keyboard.press(' ');
    assert.equal(await page.getByTestId('alignment-compensate').isChecked(), false, 'Space on a checkbox plays, it does not tick');
    assert.equal(await text(page, 'play-toggle'), 'Stop');
    await page.keyboard.press(' ');
    // A lane's label area is pressed like a button from the keyboard; a
    // pointer click on it leaves Enter to the shortcuts.
    await tabTo(page, 'lane-label-B');
    await page.keyboard.press('Enter');
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    await tabTo(page, 'lane-label-A', 'Shift+Tab');
    await page.keyboard.press(' ');
    assert.equal(await text(page, 'live-lane'), 'Live: A');
    assert.equal(await text(page, 'play-toggle'), 'Play');
    await page.getByTestId('lane-label-B').click();
    assert.equal(await text(page, 'live-lane'), 'Live: B');
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('ledger-entries').locator('li').count(), 2);
    await page.getByTestId('ledger-undo').click();
    await tabTo(page, 'ledger-text-{id}');
    await page.keyboard.press('Enter');
    await page.keyboard.type('edited by keys');
    await page.keyboard.press('Enter');
    assert.equal(await page.getByTestId('ledger-entries').locator('li').count(), 1);
    assert.match(await page.getByTestId('ledger-entries').textContent(), /edited by keys/);

    // The verdict and the conclusion, from the keyboard alone.
    await page.evaluate(() => document.activeElement.blur());
    await tabTo(page, 'open-verdict');
    await page.keyboard.press('Enter');
    await page.getByTestId('verdict-modal').waitFor({ timeout: LONG });
    await tabTo(page, 'prefer-B');
    await page.keyboard.press('Enter');
    await tabTo(page, 'confidence-4');
    await page.keyboard.press(' ');
    await tabTo(page, 'save-verdict');
    await page.keyboard.press('Enter');
    await page.getByTestId('verdict-modal').waitFor({ state: 'detached', timeout: LONG });
    assert.equal(await focusedControl(page), 'open-verdict');
    await page.keyboard.press('Tab');
    assert.equal(await focusedControl(page), 'conclude');
    await page.keyboard.press('Enter');
    assert.match(await text(page, 'conclude-path'), /^Record written to \//);
    assert.match(await text(page, 'verdict-summary'), /Prefers B/);

    // The help lists the region keys.
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('?');
    assert.match(await page.getByTestId('help-modal').textContent(), /\[ \/ \] — set the region's start \/ end at the playhead/);
    await page.keyboard.press('?');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
    await server.stop();
  }
});
