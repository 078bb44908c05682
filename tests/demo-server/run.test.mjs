// scripts/run as a new user runs it without a display: it builds the program for the local
// stand-in, shows the connecting page and then the application in a window under an Xvfb of
// its own, says so in a few lines, and ends by itself with 0. The screenshots it names are
// looked at here for what they show, by their colours. A port already taken makes it fail with
// a message saying so, not hang or claim success. However the run is ended, it leaves no process
// and no temporary folder behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { required } from '../install/installed.mjs';
import { sleep, waitFor } from '../e2e/harness.mjs';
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

// The processes of a session, by the session id in /proc/<pid>/stat.
function inSession(sid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[3]) === sid && fields[0] !== 'Z') found.push(`${entry} ${stat.slice(0, stat.lastIndexOf(')') + 1)}`);
    } catch {
      // gone meanwhile
    }
  }
  return found;
}

test('however the run ends, nothing it started stays: no process of its session, no temporary folder', async (t) => {
  const cases = [
    { name: 'its output\'s reader gone (| head -3)', end: (child) => child.stdout.destroy() },
    { name: 'SIGHUP', end: (child) => process.kill(child.pid, 'SIGHUP') },
    { name: 'SIGTERM', end: (child) => process.kill(child.pid, 'SIGTERM') },
    { name: 'Ctrl-C (SIGINT to its process group)', end: (child) => process.kill(-child.pid, 'SIGINT') },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const temporary = mkdtempSync(join(tmpdir(), 'zelk-run-test-'));
      const env = { ...process.env, TMPDIR: temporary };
      delete env.DISPLAY;
      delete env.WAYLAND_DISPLAY;
      // A session of its own, as a terminal gives it.
      const child = spawn(join(source, 'scripts/run'), args, { cwd: source, env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
      let stdout = '';
      let stderr = '';
      child.stdout.on('data', (chunk) => (stdout += chunk));
      child.stderr.on('data', (chunk) => (stderr += chunk));
      const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
      try {
        await waitFor('the program under its Xvfb', () => stdout.includes('Started ZELK desktop headless'), 600000, 100);
        await sleep(1000);  // the program's window and web processes are up meanwhile
        assert.ok(inSession(child.pid).length > 3, 'the run has started its processes');
        c.end(child);
        const ended = await Promise.race([exited, sleep(30000).then(() => null)]);
        assert.ok(ended, `the run ended: ${stdout}\n${stderr}`);
        assert.notEqual(ended.code, 0, 'not a success');
        // The run has ended; what it ended may still be on its way out for a moment.
        await waitFor('its processes to end', () => inSession(child.pid).length === 0, 5000).catch(() => {});
        assert.deepEqual(inSession(child.pid), [], stderr);
        assert.deepEqual(readdirSync(temporary), [], 'its temporary folders are gone');
      } finally {
        try {
          process.kill(-child.pid, 'SIGKILL');
        } catch {
          // ended
        }
        for (const line of inSession(child.pid)) {
          try {
            process.kill(Number(line.split(' ')[0]), 'SIGKILL');
          } catch {
            // ended
          }
        }
        rmSync(temporary, { recursive: true, force: true });
      }
    });
  }
});
