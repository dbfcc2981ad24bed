// A project session concluded from the page: the record is registered by a
// stand-in `quellmark-project` on PATH, once successfully and once failing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { LONG, browserSuite, openWorkbench, startWorkbench, wavBytes } from './support.mjs';

const suite = browserSuite();

function makeProject(name) {
  const project = join(suite.dir, name);
  mkdirSync(project);
  const assets = ['mix-a', 'mix-b'].map((id, index) => {
    const bytes = wavBytes({ seconds: 1, seed: 50 + index });
    writeFileSync(join(project, `${id}.wav`), bytes);
    return { id, path: `${id}.wav`, sha256: createHash('sha256').update(bytes).digest('hex') };
  });
  writeFileSync(join(project, 'quellmark.project.json'), JSON.stringify({ project: { id: 'PROJECT1' }, assets }));
  return project;
}

// The tool logs its arguments so the test can see how it was called.
function makeTool(name, body) {
  const bin = join(suite.dir, name);
  mkdirSync(bin);
  const tool = join(bin, 'quellmark-project');
  writeFileSync(tool, `#!/bin/sh\nprintf '%s\\n' "$@" > "${bin}/args"\n${body}\n`);
  chmodSync(tool, 0o755);
  return bin;
}

async function concludeProject(project, bin) {
  const server = await startWorkbench(['--project', project, 'mix-a', 'mix-b'], {
    env: { PATH: `${bin}:${process.env.PATH}` },
  });
  const { context, page } = await openWorkbench(suite.browser, server.url);
  await page.getByTestId('open-verdict').click();
  await page.getByTestId('prefer-A').click();
  await page.getByTestId('confidence-5').click();
  await page.getByTestId('save-verdict').click();
  await page.getByTestId('conclude').click();
  const shown = await page.getByTestId('conclude-path').textContent({ timeout: LONG });
  const path = shown.replace('Record written to ', '');
  return { server, context, page, path };
}

test('a registered project record', async () => {
  const project = makeProject('registered');
  const bin = makeTool('tool-ok', 'exit 0');
  const { server, context, page, path } = await concludeProject(project, bin);
  try {
    assert.match(path, new RegExp(`^${project}/evaluations/[0-9A-Z]{26}\\.json$`));
    assert.equal(await page.getByTestId('registration-ok').textContent(), 'Registered with the project.');
    assert.equal(await page.getByTestId('registration-failed').count(), 0);
    assert.deepEqual(await server.exit, { code: 0, signal: null });
    assert.equal(readFileSync(join(bin, 'args'), 'utf8'), `import\n--project\n${project}\n${path}\n`);
    assert.ok(existsSync(path));
  } finally {
    await context.close();
    await server.stop();
  }
});

test('a failed registration keeps the record and shows how to recover', async () => {
  const project = makeProject('unregistered');
  const bin = makeTool('tool-fails', "echo 'the project is locked' >&2\nexit 2");
  const { server, context, page, path } = await concludeProject(project, bin);
  try {
    const failed = page.getByTestId('registration-failed');
    assert.equal(await failed.getAttribute('role'), 'alert');
    assert.match(await failed.textContent(), /^The record was saved, but could not be registered with the project\./);
    assert.equal(await page.getByTestId('registration-error').textContent(), 'the project is locked\n');
    assert.equal(await page.getByTestId('registration-recovery').textContent(), `Register it with: quellmark project import ${path}`);
    assert.equal((await server.exit).code, 1);
    assert.ok(existsSync(path));
  } finally {
    await context.close();
    await server.stop();
  }
});
