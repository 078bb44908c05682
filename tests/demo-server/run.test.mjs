// scripts/run as a new user runs it without a display: it builds the program for the local
// stand-in, shows the connecting page and then the application in a window under an Xvfb of
// its own, says so in a few lines, and ends by itself with 0. The screenshots it names are
// looked at here for what they show, by their colours. A port already taken makes it fail with
// a message saying so, not hang or claim success.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { required } from '../install/installed.mjs';
import { shown } from './shown.mjs';

const source = required('ZELK_SOURCE_DIR');
const build = required('ZELK_RUN_BUILD_DIR');
const port = Number(required('ZELK_RUN_PORT'));

function run(...args) {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(join(source, 'scripts/run'), args, { cwd: source, env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => (stdout += chunk));
  child.stderr.on('data', (chunk) => (stderr += chunk));
  return new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr })));
}

const args = ['--port', String(port), '--build-dir', build];

test('without a display it shows the connecting page, then the app, in under 15 lines, and exits with 0', async () => {
  for (const shot of ['connecting.png', 'app.png']) rmSync(join(build, shot), { force: true });
  const { code, signal, stdout, stderr } = await run(...args);
  assert.equal(signal, null, stderr);
  assert.equal(code, 0, `${stdout}\n${stderr}`);
  const lines = stdout.trimEnd().split('\n');
  assert.ok(lines.length < 15, `it says what it did in under 15 lines:\n${stdout}`);
  assert.match(stdout, new RegExp(`http://localhost:${port}/app/`), 'it names the stand-in it started');
  assert.match(stdout, /exited with 0/, 'it says how the program ended');
  const named = (what) => stdout.match(new RegExp(`^Screenshot of ${what}: +(\\S+)$`, 'm'))?.[1];
  const connecting = named('the connecting page');
  const app = named('the app');
  assert.equal(connecting, join(build, 'connecting.png'));
  assert.equal(app, join(build, 'app.png'));
  assert.ok(existsSync(connecting) && existsSync(app), 'both screenshots are where it says');
  assert.equal(await shown(connecting), 'connecting');
  assert.equal(await shown(app), 'app');
});

test('with its port already taken it fails and says why', async () => {
  const other = createServer();
  await new Promise((resolve) => other.listen(port, '127.0.0.1', resolve));
  try {
    const { code, stdout, stderr } = await run(...args);
    assert.notEqual(code, 0, stdout);
    assert.match(stderr, new RegExp(`port ${port}`));
    assert.doesNotMatch(stdout, /Screenshot|exited with 0/);
  } finally {
    other.close();
  }
});
