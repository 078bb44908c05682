// One copy per user session: a second start hands over to the running copy and ends with 0,
// before it creates a window or reads the state file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { basename, join } from 'node:path';
import { promisify } from 'node:util';
import {
  APP_PORT, closeWindow, html, mainWindow, makeHome, programEnv, programPath, startDisplay, startProgram,
  startServer, text, waitFor, withProgramAlone, x, zelkWindows,
} from './harness.mjs';

const exec = promisify(execFile);

const APP_ID = 'example.zelk.desktop.e2e';

async function mapState(display, id) {
  const out = await x(display, 'xwininfo', '-id', id);
  return out.match(/Map State: (\w+)/)[1];
}

// The program shows its window and then gives it the focus: once it has, nothing of its start
// changes the window any more.
const focused = (display, id) =>
  waitFor('the window focused', async () => (await x(display, 'xdotool', 'getactivewindow').catch(() => '')) === id);

// The libraries a process loaded, as the dynamic loader reported them in LD_DEBUG=files output.
function loadedLibraries(dir, prefix) {
  const logs = readdirSync(dir).filter((f) => f.startsWith(`${prefix}.`));
  assert.equal(logs.length, 1, `one loader log in ${dir}`);
  const names = [...readFileSync(join(dir, logs[0]), 'utf8').matchAll(/\bfile=(\S+)\s+\[\d+\];/g)].map((m) => basename(m[1]));
  return [...new Set(names)];
}

test('a second copy brings the minimized window forward, ends with 0, never touches the state file and never loads the toolkit', async () => {
  const display = await startDisplay();
  const home = makeHome();
  const server = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': html('app') });
  const file = join(home.config, APP_ID, '.window-state.json');
  mkdirSync(join(home.config, APP_ID), { recursive: true });
  const saved = '{\n  "main": {\n    "width": 1200,\n    "height": 800,\n    "x": 100,\n    "y": 80,\n    "prev_x": 100,\n' +
    '    "prev_y": 80,\n    "maximized": false,\n    "visible": true,\n    "decorated": true,\n    "fullscreen": false\n  }\n}';
  writeFileSync(file, saved);
  const first = startProgram(display.display, home);
  try {
    const id = await mainWindow(display.display, first);
    await focused(display.display, id);
    await x(display.display, 'xdotool', 'windowminimize', '--sync', id);
    await waitFor('minimized', async () => (await mapState(display.display, id)) !== 'IsViewable');
    writeFileSync(file, saved + ' ');  // a marker: a copy that rewrote the file would drop it

    const firstMaps = readFileSync(`/proc/${first.child.pid}/maps`, 'utf8');
    assert.match(firstMaps, /\/zelk-desktop\/libzelk-gui\.so$/m, 'the first copy runs on its GUI library');
    assert.match(firstMaps, /\/libgtk-3\.so\.0[.\d]*$/m, 'and so on GTK');

    const second = startProgram(display.display, home, {
      args: ['--ignored', 'a|b', ''],
      env: { LD_DEBUG: 'files', LD_DEBUG_OUTPUT: join(home.home, 'ld-second') },
    });
    const { code, stderr } = await second.exited;
    assert.equal(code, 0, stderr);
    assert.equal(readFileSync(file, 'utf8'), saved + ' ', 'the second copy left the state file alone');
    const loaded = loadedLibraries(home.home, 'ld-second');
    assert.ok(loaded.includes('libglib-2.0.so.0'), `the log lists what was loaded: ${loaded.join(' ')}`);
    const toolkit = loaded.filter((n) => /^lib(zelk-gui|gtk-3|gdk-3|webkit2gtk|javascriptcoregtk|soup-3|cairo|pango|EGL|GL)/.test(n));
    assert.deepEqual(toolkit, [], 'the second copy loaded none of the toolkit, the engine or the GL stack');

    await waitFor('the window restored', async () => (await mapState(display.display, id)) === 'IsViewable');
    await focused(display.display, id);
    assert.equal((await zelkWindows(display.display)).length, 1);

    await closeWindow(display.display, id);
    const end = await first.exited;
    assert.equal(end.code, 0, end.stderr);
    assert.notEqual(readFileSync(file, 'utf8'), saved + ' ', 'the first copy wrote it at exit');
  } finally {
    first.child.kill('SIGKILL');
    await server.stop();
    await display.stop();
    home.remove();
  }
});

test('twenty copies started at once leave exactly one running', async () => {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  const server = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': html('app') });
  const copies = Array.from({ length: 20 }, () => startProgram(display.display, home));
  try {
    await waitFor('one window', async () => (await zelkWindows(display.display)).length === 1, 30000);
    const ended = [];
    for (const c of copies) c.exited.then((e) => ended.push(e));
    await waitFor('all copies but one to end', () => ended.length >= copies.length - 1, 20000);
    for (const e of ended) assert.equal(e.code, 0, e.stderr);
    // A copy that made a window of its own would still run: the one left has the only window.
    assert.equal(copies.filter((c) => c.child.exitCode === null && c.child.signalCode === null).length, 1,
      'one copy keeps running');
    assert.equal((await zelkWindows(display.display)).length, 1);
  } finally {
    for (const c of copies) c.child.kill('SIGKILL');
    await server.stop();
    await display.stop();
    home.remove();
  }
});

// The first copy has its window and the app; `body` gets the display, the window and the home.
const withFirstCopy = (body) => withProgramAlone(async ({ display, id, servers, home }) => {
  servers.push(await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': html('app') }));
  await focused(display, id);
  await body({ display, id, home });
});

test('a later copy\'s activation token or startup id reaches the first copy\'s window', async () => {
  await withFirstCopy(async ({ display, id, home }) => {
    const cases = [
      { name: 'X11 startup id', env: { DESKTOP_STARTUP_ID: 'launcher-4242-host-zelk-1_TIME98765' }, token: 'launcher-4242-host-zelk-1_TIME98765' },
      { name: 'Wayland activation token', env: { XDG_ACTIVATION_TOKEN: 'abc' }, token: 'abc' },
    ];
    for (const c of cases) {
      const later = startProgram(display, home, { env: c.env });
      const { code, stderr } = await later.exited;
      assert.equal(code, 0, `${c.name}: ${stderr}`);
      // The window carries the id, which is also what ends the launcher's startup notification.
      await waitFor(c.name, async () => (await x(display, 'xprop', '-id', id, '_NET_STARTUP_ID')).includes(`"${c.token}"`), 5000);
      await waitFor('the window focused', async () => (await x(display, 'xdotool', 'getactivewindow')) === id);
    }
  });
});

test('--version and --help alone print on standard output and end with 0 while a copy runs, handing nothing over', async () => {
  await withFirstCopy(async ({ display, id, home }) => {
    await x(display, 'xdotool', 'windowminimize', '--sync', id);
    await waitFor('minimized', async () => (await mapState(display, id)) !== 'IsViewable');
    const app = `http://localhost:${APP_PORT}/app/`;
    const cases = [
      { args: ['--version'], stdout: new RegExp(`^ZELK desktop \\d+\\.\\d+\\.\\d+\\nApplication: ${app} \\(${APP_ID.replaceAll('.', '\\.')}\\)\\n$`) },
      { args: ['--help'], stdout: new RegExp(`^Usage: zelk-desktop \\[LINK\\]\\n[^]*\\n  ${app}\\n[^]*  --help `) },
    ];
    for (const c of cases) {
      const { stdout, stderr } = await exec(programPath(), c.args, { env: programEnv(display, home), cwd: home.home, timeout: 10000 });
      assert.match(stdout, c.stdout, c.args.join(' '));
      assert.equal(stderr, '', c.args.join(' '));
    }
    // The window stays as it was; a copy with more on its command line is a start like any
    // other, which hands over and brings the window forward.
    assert.notEqual(await mapState(display, id), 'IsViewable', 'nothing was handed over');
    const later = startProgram(display, home, { args: ['--version', 'more'] });
    assert.equal((await later.exited).code, 0);
    await waitFor('the window restored by the hand-over', async () => (await mapState(display, id)) === 'IsViewable');
  });
});
