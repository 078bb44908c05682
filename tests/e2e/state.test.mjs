// The main window reopens where and how it was left, with openbox managing the windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, closeWindow, mainWindow, geometry, html, makeHome, sleep, startDisplay, startProgram, startServer, text, waitFor,
  x, zelkWindows,
} from './harness.mjs';

const APP_ID = 'example.zelk.desktop.e2e';
const stateFile = (home) => join(home.config, APP_ID, '.window-state.json');

async function maximized(display, id) {
  const out = await x(display, 'xprop', '-id', id, '_NET_WM_STATE');
  return out.includes('_NET_WM_STATE_MAXIMIZED_VERT') && out.includes('_NET_WM_STATE_MAXIMIZED_HORZ');
}

// One run of the program on an existing display and home: `body` gets the window id.
async function run(display, home, body) {
  const program = startProgram(display.display, home);
  try {
    const id = await mainWindow(display.display, program);
    await sleep(500);  // let the window manager settle the mapped window
    const result = await body(id);
    await closeWindow(display.display, id);
    const { code, stderr } = await program.exited;
    assert.equal(code, 0, stderr);
    return result;
  } finally {
    program.child.kill('SIGKILL');
  }
}

async function withDisplay(body) {
  const display = await startDisplay();
  const home = makeHome();
  let server;
  try {
    server = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': html('app') });
    await body(display, home);
  } finally {
    await server?.stop();
    await display.stop();
    home.remove();
  }
}

test('moved and resized: the state file records it and the next start restores it', async () => {
  await withDisplay(async (display, home) => {
    assert.equal(existsSync(stateFile(home)), false);
    const before = await run(display, home, async (id) => {
      await x(display.display, 'xdotool', 'windowsize', id, '1100', '700');
      await x(display.display, 'xdotool', 'windowmove', id, '150', '120');
      await sleep(800);
      return geometry(display.display, id);
    });
    const written = readFileSync(stateFile(home), 'utf8');
    assert.doesNotMatch(written, /\n$/, 'no line break after the closing brace');
    const saved = JSON.parse(written);
    assert.deepEqual(Object.keys(saved), ['main']);
    assert.deepEqual(Object.keys(saved.main),
      ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen']);
    assert.equal(saved.main.width, 1100);
    assert.equal(saved.main.height, 700);
    assert.equal(saved.main.maximized, false);
    assert.match(written, /^\{\n  "main": \{\n    "width": 1100,\n    "height": 700,\n/);

    const after = await run(display, home, (id) => geometry(display.display, id));
    assert.deepEqual(after, before);
  });
});

test('maximized at close: reopens maximized over the last normal rectangle', async () => {
  await withDisplay(async (display, home) => {
    const normal = await run(display, home, async (id) => {
      await x(display.display, 'xdotool', 'windowsize', id, '1000', '650');
      await x(display.display, 'xdotool', 'windowmove', id, '200', '100');
      await sleep(600);
      const rect = await geometry(display.display, id);
      await x(display.display, 'wmctrl', '-i', '-r', '0x' + Number(id).toString(16), '-b', 'add,maximized_vert,maximized_horz');
      await waitFor('maximized', () => maximized(display.display, id));
      await sleep(400);
      return rect;
    });
    const saved = JSON.parse(readFileSync(stateFile(home), 'utf8')).main;
    assert.equal(saved.maximized, true);
    assert.equal(saved.width, 1000);
    assert.equal(saved.height, 650);

    await run(display, home, async (id) => {
      await waitFor('maximized again', () => maximized(display.display, id));
      await x(display.display, 'wmctrl', '-i', '-r', '0x' + Number(id).toString(16), '-b', 'remove,maximized_vert,maximized_horz');
      await waitFor('back to the normal size', async () => (await geometry(display.display, id)).width === 1000);
      const rect = await geometry(display.display, id);
      assert.deepEqual(rect, normal);
    });
  });
});

test('a corrupt state file is ignored and replaced at exit', async () => {
  await withDisplay(async (display, home) => {
    mkdirSync(join(home.config, APP_ID), { recursive: true });
    writeFileSync(stateFile(home), '{"main": {"width": 800');
    const rect = await run(display, home, (id) => geometry(display.display, id));
    assert.equal(rect.width, 1440);
    assert.equal(rect.height, 900);
    const saved = JSON.parse(readFileSync(stateFile(home), 'utf8'));
    assert.equal(saved.main.width, 1440);
  });
});

test('a FIFO, /dev/zero or a huge file in place of the state file: the window opens as with no file', async () => {
  const cases = [
    { name: 'a FIFO nobody writes to', make: (file) => execFileSync('mkfifo', [file]) },
    { name: 'a symlink to /dev/zero', make: (file) => symlinkSync('/dev/zero', file) },
    { name: 'a 100 MB file', make: (file) => { writeFileSync(file, ''); truncateSync(file, 100 * 1000 * 1000); } },
  ];
  for (const c of cases) {
    await withDisplay(async (display, home) => {
      mkdirSync(join(home.config, APP_ID), { recursive: true });
      c.make(stateFile(home));
      const rect = await run(display, home, (id) => geometry(display.display, id));
      assert.equal(rect.width, 1440, c.name);
      assert.equal(rect.height, 900, c.name);
      // Replaced at exit, as a corrupt file is.
      assert.ok(lstatSync(stateFile(home)).isFile(), c.name);
      assert.equal(JSON.parse(readFileSync(stateFile(home), 'utf8')).main.width, 1440, c.name);
    });
  }
});

// Without a window manager the program places the window exactly where it says, so a saved
// position that would leave it out of sight must not be used.
test('a saved position that would put the window out of sight is not used (no window manager)', async () => {
  const cases = [
    { name: 'right edge that wraps around 32 bits onto the monitor', x: 2000000000, y: 100, width: 2294967396 },
    { name: 'only a sliver on the right', x: 1900, y: 100, width: 1440 },
    { name: 'only a sliver on the left', x: -1430, y: 100, width: 1440 },
    { name: 'title bar above the top', x: 100, y: -500, width: 1440 },
    { name: 'on a monitor that is gone', x: 2500, y: 100, width: 1440 },
  ];
  const display = await startDisplay({ windowManager: false });
  const server = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': html('app') });
  try {
    for (const c of cases) {
      const home = makeHome();
      mkdirSync(join(home.config, APP_ID), { recursive: true });
      writeFileSync(stateFile(home), JSON.stringify({
        main: { width: c.width, height: 900, x: c.x, y: c.y, prev_x: 0, prev_y: 0, maximized: false, visible: true,
          decorated: true, fullscreen: false },
      }));
      const program = startProgram(display.display, home);
      try {
        const id = await mainWindow(display.display, program);
        await sleep(500);
        const rect = await geometry(display.display, id);
        // The window's top strip lies on the 1920x1080 screen for 50 by 20 pixels at least.
        const visibleWidth = Math.min(rect.x + rect.width, 1920) - Math.max(rect.x, 0);
        assert.ok(visibleWidth >= 50 && rect.y >= 0 && rect.y + 20 <= 1080, `${c.name}: ${JSON.stringify(rect)}`);
        program.child.kill('SIGTERM');  // no window manager to ask for the close
        const { code, stderr } = await program.exited;
        assert.equal(code, 0, stderr);
      } finally {
        program.child.kill('SIGKILL');
        home.remove();
      }
    }
  } finally {
    await server.stop();
    await display.stop();
  }
});

test('closed maximized two runs in a row: the third run un-maximizes to the first run\'s rectangle', async () => {
  await withDisplay(async (display, home) => {
    const hex = (id) => '0x' + Number(id).toString(16);
    const normal = await run(display, home, async (id) => {
      await x(display.display, 'xdotool', 'windowsize', id, '1000', '650');
      await x(display.display, 'xdotool', 'windowmove', id, '200', '100');
      await sleep(600);
      const rect = await geometry(display.display, id);
      await x(display.display, 'wmctrl', '-i', '-r', hex(id), '-b', 'add,maximized_vert,maximized_horz');
      await waitFor('maximized', () => maximized(display.display, id));
      await sleep(400);
      return rect;
    });
    const first = JSON.parse(readFileSync(stateFile(home), 'utf8')).main;
    assert.equal(first.maximized, true);
    // Reopened maximized and closed maximized again, as a user who never un-maximizes does.
    await run(display, home, async (id) => {
      await waitFor('maximized again', () => maximized(display.display, id));
      await sleep(400);
    });
    const second = JSON.parse(readFileSync(stateFile(home), 'utf8')).main;
    assert.equal(second.maximized, true);
    assert.deepEqual([second.prev_x, second.prev_y, second.width, second.height],
      [first.prev_x, first.prev_y, 1000, 650]);

    await run(display, home, async (id) => {
      await waitFor('maximized on the third run', () => maximized(display.display, id));
      await x(display.display, 'wmctrl', '-i', '-r', hex(id), '-b', 'remove,maximized_vert,maximized_horz');
      await waitFor('back to the normal size', async () => (await geometry(display.display, id)).width === 1000);
      assert.deepEqual(await geometry(display.display, id), normal);
    });
  });
});
