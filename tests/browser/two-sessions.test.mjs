// Two instances open in one browser: each tab keeps its own instance's token
// (a tab's storage is kept per origin, ports included) and no cookie is set,
// so both tabs keep working, through a reload too, and both sessions conclude.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import { LONG, browserSuite, concludeWith, sessionFromPage, startWorkbench, tempDir, writeWav } from './support.mjs';

const suite = browserSuite();

test('two sessions in one browser context both keep working and both conclude', async () => {
  const a = writeWav(join(suite.dir, 'first.wav'), { seconds: 2, seed: 31 });
  const b = writeWav(join(suite.dir, 'second.wav'), { seconds: 2, seed: 32 });
  const works = [tempDir('qm-two-'), tempDir('qm-two-')];
  const servers = [
    await startWorkbench([a, b], { cwd: works[0] }),
    await startWorkbench([a, b], { cwd: works[1] }),
  ];
  const context = await suite.browser.newContext({ viewport: { width: 1200, height: 900 } });
  try {
    const pages = [];
    for (const server of servers) {
      const page = await context.newPage();
      await page.goto(server.url);
      await page.getByTestId('workbench').waitFor({ timeout: LONG });
      pages.push(page);
    }
    // The first tab still reaches its own server after the second one opened,
    // and each instance refuses the other's token.
    for (const [i, page] of pages.entries()) {
      await page.reload();
      await page.getByTestId('workbench').waitFor({ timeout: LONG });
      assert.equal((await sessionFromPage(page, servers[i])).status, 200);
      assert.equal((await sessionFromPage(page, servers[1 - i])).status, 403);
    }
    assert.deepEqual(await context.cookies(), []);

    const first = await concludeWith(pages[0], 'A');
    const second = await concludeWith(pages[1], 'B');
    assert.ok(first.startsWith(works[0]) && existsSync(first), first);
    assert.ok(second.startsWith(works[1]) && existsSync(second), second);
    for (const server of servers) assert.deepEqual(await server.exit, { code: 0, signal: null });
  } finally {
    await context.close();
    for (const server of servers) await server.stop();
  }
});
