// A page served from another port of 127.0.0.1 (the same site to the
// browser, which sends this host's cookies to every port) tries to frame the
// workbench, read its audio, and lock it out with cookies: a few large ones
// that swell every request's head, and a flood of small ones that makes the
// browser evict older cookies. The page is served by a second server of this
// test's own; the workbench is the real binary.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { existsSync } from 'node:fs';
import {
  LONG, browserSuite, concludeWith, openWorkbench, sessionFromPage, startWorkbench, tempDir, textOf, until, writeWav,
} from './support.mjs';

const suite = browserSuite();

// Serves `html` at every path of a fresh port on 127.0.0.1, under whatever
// cookies it has planted for the whole host.
async function hostileServer(html) {
  const server = createServer({ maxHeaderSize: 1024 * 1024 }, (request, response) => {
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

    // Framed by its own origin, where the page is served to anyone, it is
    // still refused by the browser: no page may frame it.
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
    assert.equal((await sessionFromPage(page, server)).status, 200);
  } finally {
    await context.close();
    await hostile.close();
    await server.stop();
  }
});

// Five cookies of 4,000 bytes for `path`, kept for a year: with them every
// request to that path (and below) carries a Cookie field of about 20 KB.
const bomb = (path) => Array.from({ length: 5 }, (_, i) =>
  `document.cookie = "bomb${path.replace(/\W/g, '')}${i}=" + "x".repeat(4000) + "; path=${path}; max-age=31536000";`).join('\n');

// Two hundred one-byte cookies: more than the browser keeps for one host, so
// it evicts older ones to make room.
const flood = `for (let i = 0; i < 200; i++) document.cookie = "flood" + i + "=x; path=/; max-age=31536000";`;

// Plays for a moment, then stops where it got to.
async function playsOn(page) {
  const from = await textOf(page, 'transport-position');
  await page.getByTestId('play-toggle').click();
  await until(async () => (await textOf(page, 'transport-position')) !== from, 'the position to move on');
  await page.getByTestId('play-toggle').click();
}

async function reloads(page, server) {
  await page.reload();
  await page.getByTestId('workbench').waitFor({ timeout: LONG });
  // The token came from the tab; the address still does not show it.
  assert.equal(page.url(), `${server.origin}/`);
}

test('cookies planted by a page on another port neither lock the owner out nor read the audio', async () => {
  const { work, server } = await fixture('planted');
  const bombs = await hostileServer(`<!doctype html><title>bomb</title><script>${bomb('/')}\n${bomb('/record')}</script>`);
  const floods = await hostileServer(`<!doctype html><title>flood</title><script>${flood}</script>`);
  const { context, page } = await openWorkbench(suite.browser, server.url, { prepare: recordViolations });
  try {
    // The token has left the address bar, and no cookie was set.
    assert.equal(page.url(), `${server.origin}/`);
    assert.deepEqual(await context.cookies(), []);

    const hostile = await context.newPage();
    await hostile.goto(bombs.origin);
    const planted = await context.cookies(server.origin + '/record');
    assert.equal(planted.filter((cookie) => cookie.value.length === 4000).length, 10);
    await playsOn(page);
    await reloads(page, server);
    await playsOn(page);

    await hostile.goto(floods.origin);
    assert.ok((await context.cookies()).some((cookie) => cookie.name.startsWith('flood')));
    await reloads(page, server);
    await playsOn(page);

    // What the session serves cannot be played by the other page.
    const audio = (await sessionFromPage(page, server)).document.candidates[0].audio;
    const played = await hostile.evaluate((url) => new Promise((resolve) => {
      const element = new Audio(url);
      element.onloadedmetadata = () => resolve(`played ${element.duration}`);
      element.onerror = () => resolve('refused');
    }), `${server.origin}${audio}/pcm?start=0&frames=1`);
    assert.equal(played, 'refused');
    // Nor read by its fetch, which cannot send the token's header without asking first.
    const fetched = await hostile.evaluate((url) => fetch(url, { headers: { 'X-Quellmark-Token': 'guess' } })
      .then((response) => `answered ${response.status}`, () => 'refused'), `${server.origin}/session`);
    assert.equal(fetched, 'refused');

    // The flood made the browser evict cookies: the record is posted under a
    // fresh bomb.
    await hostile.goto(bombs.origin);
    assert.equal((await context.cookies(server.origin + '/record')).filter((cookie) => cookie.value.length === 4000).length, 10);
    const record = await concludeWith(page, 'A');
    assert.ok(record.startsWith(work) && existsSync(record), record);
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    // The policy the workbench is served with blocks nothing it does.
    assert.deepEqual(await page.evaluate(() => window.__violations), []);
  } finally {
    await context.close();
    await bombs.close();
    await floods.close();
    await server.stop();
  }
});
