// Links of the program's scheme, and addresses of the window, given as arguments: a first copy
// opens its link where the offline page would have gone, a later copy hands its link to the
// running window (and ends with 0), and hostile links open nothing anywhere. The desktop reaches
// the program through the built desktop entry, as xdg-open does for a clicked link.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';
import {
  APP_PORT, FOREIGN_PORT, closeWindow, html, mainWindow, makeHome, programEnv, programPath, startDisplay,
  startProgram, startServer, text, waitFor, zelkWindows,
} from './harness.mjs';

const exec = promisify(execFile);
const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `127.0.0.1:${FOREIGN_PORT}`;
const APP_ID = 'example.zelk.desktop.e2e';

// The first copy with its link, both servers recording, and a way to hand it more.
async function withFirstCopy(args, body) {
  const display = await startDisplay();
  const home = makeHome();
  const app = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '*': html('app') });
  const foreign = await startServer(FOREIGN_PORT, { '*': html('foreign') });
  const first = startProgram(display.display, home, { args });
  try {
    const id = await mainWindow(display.display, first);
    const requested = (url) => app.requests.filter((r) => r.url === url).length;
    // A later copy with `later` as its arguments; it must end with 0.
    const handOver = async (...later) => {
      const { code, signal, stderr } = await startProgram(display.display, home, { args: later }).exited;
      assert.equal(code, 0, `${signal ?? ''} ${stderr}`);
      return stderr;
    };
    await body({ display: display.display, home, app, foreign, first, id, requested, handOver });
    assert.deepEqual(foreign.requests, [], 'nothing reached the foreign server');
    assert.deepEqual(home.openedUrls(), [], 'nothing opened outside');
    assert.equal((await zelkWindows(display.display)).length, 1, 'one window');
    await closeWindow(display.display, id);
    const end = await first.exited;
    assert.equal(end.code, 0, end.stderr);
  } finally {
    first.child.kill('SIGKILL');
    await app.stop();
    await foreign.stop();
    await display.stop();
    home.remove();
  }
}

test('a link opens at the start, links of later copies reach the same window, hostile ones open nothing', async () => {
  await withFirstCopy(['zelk://channels/general?x=1#top'], async ({ app, first, requested, handOver }) => {
    await waitFor('the link requested', () => requested('/channels/general?x=1') === 1);
    assert.equal(requested('/app/'), 0, 'the link instead of the application URL');
    assert.equal(first.stderr(), '');

    assert.equal(await handOver('zelk://threads/42?reply=1'), '');
    await waitFor('a later copy\'s link', () => requested('/threads/42?reply=1') === 1);
    assert.equal(await handOver(`${APP}/inbox?y=2`), '');
    await waitFor('a later copy\'s address of the window', () => requested('/inbox?y=2') === 1);
    // The address shown already is not loaded again; the link after it shows the hand-over was read.
    await handOver(`${APP}/inbox?y=2`);
    await handOver('zelk://after-the-same');
    await waitFor('the link after the same address', () => requested('/after-the-same') === 1);
    assert.equal(requested('/inbox?y=2'), 1, 'no reload of the address shown');

    // Hosts, users and ports where a host would be stay paths of the application.
    await handOver(`zelk://@${FOREIGN}/at`);
    await waitFor('a user and host as path', () => requested(`/@${FOREIGN}/at`) === 1);
    await handOver(`zelk:////${FOREIGN}/slashes`);
    await waitFor('slashes before a host', () => requested(`/${FOREIGN}/slashes`) === 1);

    const hostile = [
      `zelk:\\\\${FOREIGN}/backslashes`,
      `zelk://../..//${FOREIGN}/dots`,
      `zelk://%2e%2e/%2E%2e//${FOREIGN}/encoded-dots`,
      `zelk://x\t/tab`,
      `zelk://\n//${FOREIGN}/newline`,
      `http://${FOREIGN}/foreign`,
      `http://localhost:${APP_PORT}@${FOREIGN}/user`,
      `https:\\\\${FOREIGN}/https-backslashes`,
      'file:///etc/passwd',
      `javascript:location='http://${FOREIGN}/script'`,
      'mailto:someone@example.com',
      'data:text/html,<p>data',
      '--help',
      '/home/user/page.html',
      '',
      `zelk://${'a'.repeat(9000)}`,
    ];
    const said = (await handOver(...hostile)).split('\n').filter(Boolean);
    assert.equal(said.length, hostile.length, said.join('\n'));
    for (const line of said) assert.match(line, /^ZELK: ignoring /);
    await handOver('zelk://after-the-hostile');
    await waitFor('the link after the hostile ones', () => requested('/after-the-hostile') === 1);
    const paths = app.requests.map((r) => r.url).filter((u) => u !== '/cdn-cgi/trace' && u !== '/favicon.ico');
    assert.deepEqual(paths, [
      '/channels/general?x=1', '/threads/42?reply=1', '/inbox?y=2', '/after-the-same', `/@${FOREIGN}/at`,
      `/${FOREIGN}/slashes`, '/after-the-hostile',
    ]);
  });
});

// The e2e build installed into a prefix of its own: the desktop entry as the package has it,
// whose Exec names that prefix's program.
async function installedEntry(work) {
  const prefix = join(work, 'prefix');
  await exec('cmake', ['--install', resolve(programPath(), '../..'), '--prefix', prefix, '--component', 'desktop'],
    { maxBuffer: 1 << 24 });
  return join(prefix, 'share/applications', `${APP_ID}.desktop`);
}

test('a hostile link at the start opens the application and says why; xdg-open reaches the running window', async () => {
  const work = mkdtempSync(join(tmpdir(), 'zelk-links-'));
  try {
    const entry = await installedEntry(work);
    await withFirstCopy([`zelk://../..//${FOREIGN}/x`], async ({ display, home, first, requested }) => {
      await waitFor('the application URL', () => requested('/app/') === 1);
      assert.equal(first.stderr(), `ZELK: ignoring "zelk://../..//${FOREIGN}/x": the link leads outside ZELK\n`);

      copyFileSync(entry, join(home.data, 'applications', `${APP_ID}.desktop`));
      await exec('update-desktop-database', [join(home.data, 'applications')]);
      // A browser that xdg-open would fall back to, had it found no handler.
      const browserLog = join(home.root, 'browser.log');
      const browser = join(home.root, 'browser');
      writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${browserLog}'\n`);
      chmodSync(browser, 0o755);
      const env = { ...programEnv(display, home), BROWSER: browser };
      await exec('xdg-open', ['zelk://from/xdg-open?via=desktop#here'], { env, timeout: 30000 });
      await waitFor('the link through the desktop entry', () => requested('/from/xdg-open?via=desktop') === 1);
      assert.equal(existsSync(browserLog) ? readFileSync(browserLog, 'utf8') : '', '', 'no browser was asked');
    });
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
});
