// Two instances open in one browser: each keeps its own cookie (cookies ignore
// ports), so both tabs keep working and both sessions can be concluded.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import { LONG, browserSuite, concludeWith, startWorkbench, tempDir, writeWav } from './support.mjs';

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
    // The first tab still reaches its own server after the second one set its cookie.
    for (const page of pages) {
      const status = await page.evaluate(async () => (await fetch('/session')).status);
      assert.equal(status, 200);
    }
    const cookies = await context.cookies();
    const names = cookies.map((cookie) => cookie.name).sort();
    assert.deepEqual(names, servers.map((server) => `quellmark-${new URL(server.origin).port}`).sort());
    assert.ok(cookies.every((cookie) => cookie.httpOnly && cookie.sameSite === 'Strict'));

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
