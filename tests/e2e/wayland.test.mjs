// The program under a headless Wayland compositor: it starts, shows its window, a later copy hands
// over to it, and a request to end saves its state (which holds no position: a Wayland client
// neither learns nor sets where its window is).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { APP_PORT, e2eEvents, html, makeHome, startProgram, startServer, startWayland, text, waitFor } from './harness.mjs';

const exec = promisify(execFile);
const APP_ID = 'example.zelk.desktop.e2e';
const COLOUR = '#FF00FF';

// How many pixels of the compositor's screen have the app page's colour.
async function pixelsOfThePage(home, wayland) {
  const dir = mkdtempSync(join(home.root, 'shot-'));
  const env = { PATH: process.env.PATH, XDG_RUNTIME_DIR: home.runtime, WAYLAND_DISPLAY: wayland.socket };
  await exec('weston-screenshooter', [], { cwd: dir, env });
  const [file] = readdirSync(dir).filter((name) => name.endsWith('.png'));
  if (!file) return 0;
  const { stdout } = await exec('convert', [join(dir, file), '-alpha', 'off', '-fill', 'black', '+opaque', COLOUR,
    '-fill', 'white', '-opaque', COLOUR, '-colorspace', 'gray', '-format', '%[fx:round(mean*w*h)]', 'info:']);
  return Number(stdout.trim());
}

test('under Wayland: starts, shows its window, hands over and saves its state without a position', async () => {
  const home = makeHome();
  const wayland = await startWayland(home.runtime);
  const server = await startServer(APP_PORT, {
    '/cdn-cgi/trace': text('ok'),
    '/app/': html(`<div style="position:fixed;inset:0;background:${COLOUR}"></div>`),
  });
  const env = { DISPLAY: undefined, WAYLAND_DISPLAY: wayland.socket, GDK_BACKEND: 'wayland' };
  const first = startProgram(undefined, home, { env });
  try {
    await waitFor('the app page', () => server.seen('/app/'));
    await waitFor('the window on the screen', async () => (await pixelsOfThePage(home, wayland)) > 500 * 400, 20000, 300);

    const later = startProgram(undefined, home, { env: { ...env, XDG_ACTIVATION_TOKEN: 'abc' } });
    const handed = await later.exited;
    assert.equal(handed.code, 0, handed.stderr);
    await e2eEvents(home).next('handed over');
    assert.equal(first.child.exitCode, null, 'the first copy runs on');
    assert.ok((await pixelsOfThePage(home, wayland)) > 500 * 400, 'its window is still shown');

    first.child.kill('SIGTERM');
    const end = await first.exited;
    assert.equal(end.signal, null, end.stderr);
    assert.equal(end.code, 0, end.stderr);
    const saved = JSON.parse(readFileSync(join(home.config, APP_ID, '.window-state.json'), 'utf8')).main;
    assert.deepEqual([saved.width, saved.height], [1440, 900]);
    assert.deepEqual([saved.x, saved.y, saved.prev_x, saved.prev_y], [0, 0, 0, 0]);
  } finally {
    first.child.kill('SIGKILL');
    await server.stop();
    await wayland.stop();
    home.remove();
  }
});
