// The keyboard never gets lost: clicked buttons and checkboxes leave the
// shortcuts working, Tab-focused buttons answer Enter and Space, dialogs are
// modal and keep Tab inside, held keys act once (steps may repeat).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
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
