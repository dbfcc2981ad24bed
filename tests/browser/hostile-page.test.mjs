// A page served from another port of 127.0.0.1 (the same site to the
// browser, so the workbench's SameSite=Strict cookie goes along with its
// requests) tries to frame the workbench, read its audio and toss a cookie of
// the workbench's name. The page is served by a second server of this test's
// own; the workbench is the real binary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import { LONG, browserSuite, concludeWith, openWorkbench, startWorkbench, tempDir, until, writeWav } from './support.mjs';

const suite = browserSuite();

// Serves `html` at every path of a fresh port on 127.0.0.1.
async function hostileServer(html) {
  const server = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Every Content-Security-Policy violation in any page of the context.
async function recordViolations(context) {
  await context.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (event) => {
      window.__violations.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
}

// Whether a child frame shows anything of the workbench: a frame the browser
// blocked holds its own error document instead.
async function showsWorkbench(frame) {
  if (!frame.url().startsWith('http://127.0.0.1')) return false;
  return (await frame.locator('[data-testid="workbench"], #root *').count()) > 0;
}

async function fixture(name) {
  const a = writeWav(join(suite.dir, `${name}-a.wav`), { seconds: 2, seed: 61 });
  const b = writeWav(join(suite.dir, `${name}-b.wav`), { seconds: 2, seed: 62 });
  const work = tempDir('qm-hostile-');
  return { work, server: await startWorkbench([a, b], { cwd: work }) };
}

test('a page on another port cannot frame the workbench, with or without the token', async () => {
  const { server } = await fixture('framed');
  const { context, page } = await openWorkbench(suite.browser, server.url);
  // The decoy of a click-jacking page: the workbench almost invisible on top.
  const hostile = await hostileServer(`<!doctype html><title>decoy</title>
    <button>Win a prize</button>
    <iframe id="bare" src="${server.origin}/" style="opacity:0.0001"></iframe>
    <iframe id="with-token" src="${server.url}" style="opacity:0.0001"></iframe>
    <script>
      window.loaded = 0;
      for (const frame of document.querySelectorAll('iframe')) frame.onload = () => { window.loaded += 1; };
    </script>`);
  try {
    const decoy = await context.newPage();
    await decoy.goto(hostile.origin);
    await until(() => decoy.evaluate(() => window.loaded === 2), 'both frames to settle');
    const frames = decoy.mainFrame().childFrames();
    assert.equal(frames.length, 2);
    for (const frame of frames) assert.equal(await showsWorkbench(frame), false, frame.url());

    // Framed by its own origin, where the guard admits it by the cookie, the
    // page is still refused by the browser: no page may frame it.
    await page.evaluate(() => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.src = '/';
      frame.onload = resolve;
      document.body.append(frame);
    }));
    const own = page.mainFrame().childFrames();
    assert.equal(own.length, 1);
    assert.equal(await showsWorkbench(own[0]), false, own[0].url());

    // The workbench itself carries on.
    assert.equal(await page.evaluate(async () => (await fetch('/session')).status), 200);
  } finally {
    await context.close();
    await hostile.close();
    await server.stop();
  }
});

test('a cookie tossed by a page on another port neither locks the owner out nor reads the audio', async () => {
  const { work, server } = await fixture('tossed');
  const port = new URL(server.origin).port;
  const hostile = await hostileServer(`<!doctype html><title>tosser</title>
    <script>document.cookie = "quellmark-${port}=x; path=/record; max-age=31536000";</script>`);
  const { context, page } = await openWorkbench(suite.browser, server.url, { prepare: recordViolations });
  try {
    // The token has left the address bar, and a reload gets in by the cookie.
    assert.equal(page.url(), `${server.origin}/`);
    await page.reload();
    await page.getByTestId('workbench').waitFor({ timeout: LONG });
    assert.equal(page.url(), `${server.origin}/`);

    const tosser = await context.newPage();
    await tosser.goto(hostile.origin);
    const named = (await context.cookies()).filter((cookie) => cookie.name === `quellmark-${port}`);
    assert.deepEqual(named.map((cookie) => cookie.path).sort(), ['/', '/record']);

    // What the session serves cannot be played by the other page either.
    const audio = await page.evaluate(async () => (await (await fetch('/session')).json()).candidates[0].audio);
    const played = await tosser.evaluate((url) => new Promise((resolve) => {
      const element = new Audio(url);
      element.onloadedmetadata = () => resolve(`played ${element.duration}`);
      element.onerror = () => resolve('refused');
    }), `${server.origin}${audio}`);
    assert.equal(played, 'refused');

    const record = await concludeWith(page, 'A');
    assert.ok(record.startsWith(work) && existsSync(record), record);
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    // The policy the workbench is served with blocks nothing it does.
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  } finally {
    await context.close();
    await hostile.close();
    await server.stop();
  }
});
