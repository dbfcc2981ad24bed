// What axe-core finds in the workbench, run inside the page in each of its
// main states: no serious or critical violation, and one main landmark
// holding the page. The page's own policy forbids inline scripts, so the
// test's browser context is told to bypass it for axe's script alone.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { LONG, browserSuite, concludeWith, openWorkbench, startWorkbench, writeWav } from './support.mjs';

const suite = browserSuite();
const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

// The violations of impact serious or critical, one line per element.
async function seriousViolations(page) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axeScript });
  const { violations } = await page.evaluate(() => window.axe.run(document));
  return violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .flatMap((violation) => violation.nodes.map((node) => `${violation.id}: ${node.target.join(' ')}: ${node.failureSummary}`));
}

const states = [
  { name: 'open session with an observation', blind: false, enter: async (page) => page.keyboard.press('Enter') },
  {
    name: 'verdict dialog',
    blind: false,
    enter: async (page) => {
      await page.getByTestId('open-verdict').click();
      await page.getByTestId('prefer-A').click();
      await page.getByTestId('verdict-modal').waitFor({ timeout: LONG });
    },
  },
  {
    name: 'help dialog',
    blind: false,
    enter: async (page) => {
      await page.keyboard.press('?');
      await page.getByTestId('help-modal').waitFor({ timeout: LONG });
    },
  },
  {
    name: 'ABX panel',
    blind: false,
    enter: async (page) => {
      await page.getByTestId('abx-toggle').click();
      await page.getByTestId('abx-panel').waitFor({ timeout: LONG });
    },
  },
  { name: 'blind session, concluded and revealed', blind: true, enter: async (page) => concludeWith(page, 'B') },
];

test('accessibility: no serious or critical axe violation, and one main landmark', async () => {
  const a = writeWav(join(suite.dir, 'axe-a.wav'), { seconds: 4, seed: 71 });
  const b = writeWav(join(suite.dir, 'axe-b.wav'), { seconds: 4, seed: 72 });
  const servers = {
    false: await startWorkbench([a, b], { cwd: suite.dir }),
    true: await startWorkbench(['--blind', a, b], { cwd: suite.dir }),
  };
  try {
    for (const { name, blind, enter } of states) {
      const { context, page, errors } = await openWorkbench(suite.browser, servers[blind].url, { bypassCSP: true });
      try {
        await enter(page);
        assert.deepEqual(await seriousViolations(page), [], name);
        assert.equal(await page.locator('main').count(), 1, name);
        assert.ok(await page.locator('main').evaluate((main) => main.contains(document.querySelector('[data-testid="workbench"]'))), name);
        assert.deepEqual(errors, [], name);
      } finally {
        await context.close();
      }
    }
  } finally {
    await Promise.all(Object.values(servers).map((server) => server.stop()));
  }
});
