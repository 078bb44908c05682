// The main window reopens where and how it was left, with openbox managing the windows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, readFileSync, symlinkSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, endsCleanly, geometry, html, mainWindow, makeHome, runProgram, sleep, startProgram, text, waitFor,
  windowStates, withDisplay, x,
} from './harness.mjs';

const APP_ID = 'example.zelk.desktop.e2e';
const stateFile = (home) => join(home.config, APP_ID, '.window-state.json');

async function maximized(display, id) {
  const states = await windowStates(display, id);
  return states.includes('MAXIMIZED_VERT') && states.includes('MAXIMIZED_HORZ');
}

const appRoutes = { '/cdn-cgi/trace': text('ok'), '/app/': html('app') };

// One run of the program on the test's display and home: `body` gets the window id once the app
// has loaded, long after the window manager placed the window.
async function run({ display, home, app }, body) {
  app.requests.length = 0;
  return runProgram(display, home, {}, async (id) => {
    await waitFor('the app', () => app.seen('/app/'));
    return body(id);
  });
}

// The window's size and place, set as the user does and told by the window manager.
async function place(display, id, [width, height], [left, top]) {
  await x(display, 'xdotool', 'windowsize', '--sync', id, String(width), String(height));
  await x(display, 'xdotool', 'windowmove', '--sync', id, String(left), String(top));
  return geometry(display, id);
}

// The program takes a new place as the window's once it has been left alone for 60 ms (its
// window manager's moves come in bursts); a user maximizes a moment after moving, not sooner.
const userPause = () => sleep(500);

async function withApp(body) {
  await withDisplay({}, async (setup) => body({ ...setup, app: await setup.serve(APP_PORT, appRoutes) }));
}

test('moved and resized: the state file records it and the next start restores it', async () => {
  await withApp(async (setup) => {
    const { display, home } = setup;
    assert.equal(existsSync(stateFile(home)), false);
    // The window manager's move and resize reach the program before the close it sends later.
    const before = await run(setup, (id) => place(display, id, [1100, 700], [150, 120]));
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

    const after = await run(setup, (id) => geometry(display, id));
    assert.deepEqual(after, before);
  });
});

test('maximized at close: reopens maximized over the last normal rectangle', async () => {
  await withApp(async (setup) => {
    const { display, home } = setup;
    const normal = await run(setup, async (id) => {
      const rect = await place(display, id, [1000, 650], [200, 100]);
      await userPause();
      await x(display, 'wmctrl', '-i', '-r', '0x' + Number(id).toString(16), '-b', 'add,maximized_vert,maximized_horz');
      await waitFor('maximized', () => maximized(display, id));
      return rect;
    });
    const saved = JSON.parse(readFileSync(stateFile(home), 'utf8')).main;
    assert.equal(saved.maximized, true);
    assert.equal(saved.width, 1000);
    assert.equal(saved.height, 650);

    await run(setup, async (id) => {
      await waitFor('maximized again', () => maximized(display, id));
      await x(display, 'wmctrl', '-i', '-r', '0x' + Number(id).toString(16), '-b', 'remove,maximized_vert,maximized_horz');
      await waitFor('back to the normal size', async () => (await geometry(display, id)).width === 1000);
      const rect = await geometry(display, id);
      assert.deepEqual(rect, normal);
    });
  });
});

test('a corrupt state file is ignored and replaced at exit', async () => {
  await withApp(async (setup) => {
    const { display, home } = setup;
    mkdirSync(join(home.config, APP_ID), { recursive: true });
    writeFileSync(stateFile(home), '{"main": {"width": 800');
    const rect = await run(setup, (id) => geometry(display, id));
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
    await withApp(async (setup) => {
      const { display, home } = setup;
      mkdirSync(join(home.config, APP_ID), { recursive: true });
      c.make(stateFile(home));
      const rect = await run(setup, (id) => geometry(display, id));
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
  await withDisplay({ windowManager: false }, async ({ display, serve }) => {
    const app = await serve(APP_PORT, appRoutes);
    for (const c of cases) {
      const home = makeHome();
      mkdirSync(join(home.config, APP_ID), { recursive: true });
      writeFileSync(stateFile(home), JSON.stringify({
        main: { width: c.width, height: 900, x: c.x, y: c.y, prev_x: 0, prev_y: 0, maximized: false, visible: true,
          decorated: true, fullscreen: false },
      }));
      app.requests.length = 0;
      const program = startProgram(display, home);
      try {
        const id = await mainWindow(display, program);
        // Where the window is once the app has loaded, long after it showed.
        await waitFor('the app', () => app.seen('/app/'));
        const rect = await geometry(display, id);
        // The window's top strip lies on the 1920x1080 screen for 50 by 20 pixels at least.
        const visibleWidth = Math.min(rect.x + rect.width, 1920) - Math.max(rect.x, 0);
        assert.ok(visibleWidth >= 50 && rect.y >= 0 && rect.y + 20 <= 1080, `${c.name}: ${JSON.stringify(rect)}`);
        program.child.kill('SIGTERM');  // no window manager to ask for the close
        await endsCleanly(program);
      } finally {
        program.child.kill('SIGKILL');
        home.remove();
      }
    }
  });
});

test('closed maximized two runs in a row: the third run un-maximizes to the first run\'s rectangle', async () => {
  await withApp(async (setup) => {
    const { display, home } = setup;
    const hex = (id) => '0x' + Number(id).toString(16);
    const normal = await run(setup, async (id) => {
      const rect = await place(display, id, [1000, 650], [200, 100]);
      await userPause();
      await x(display, 'wmctrl', '-i', '-r', hex(id), '-b', 'add,maximized_vert,maximized_horz');
      await waitFor('maximized', () => maximized(display, id));
      return rect;
    });
    const first = JSON.parse(readFileSync(stateFile(home), 'utf8')).main;
    assert.equal(first.maximized, true);
    // Reopened maximized and closed maximized again, as a user who never un-maximizes does.
    await run(setup, (id) => waitFor('maximized again', () => maximized(display, id)));
    const second = JSON.parse(readFileSync(stateFile(home), 'utf8')).main;
    assert.equal(second.maximized, true);
    assert.deepEqual([second.prev_x, second.prev_y, second.width, second.height],
      [first.prev_x, first.prev_y, 1000, 650]);

    await run(setup, async (id) => {
      await waitFor('maximized on the third run', () => maximized(display, id));
      await x(display, 'wmctrl', '-i', '-r', hex(id), '-b', 'remove,maximized_vert,maximized_horz');
      await waitFor('back to the normal size', async () => (await geometry(display, id)).width === 1000);
      assert.deepEqual(await geometry(display, id), normal);
    });
  });
});
