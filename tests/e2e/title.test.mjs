// The window's title in the real program: "ZELK" on the offline page, then the app page's own
// titles as the page changes them, "ZELK" again when it has none; a frame's title never shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  APP_PORT, FOREIGN_PORT, closeWindow, mainWindow, makeHome, sleep, startDisplay, startProgram, startServer, text,
  waitFor, windowTitle, x,
} from './harness.mjs';

// The page takes each next title from the server, which gives one whenever the test says.
const appPage = (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!doctype html><html><head><meta charset="utf-8"><title>Inbox (1)</title></head><body>
<iframe src="http://127.0.0.1:${FOREIGN_PORT}/frame"></iframe>
<script>
  (async () => {
    for (;;) {
      const next = await (await fetch('/app/next', { cache: 'no-store' })).text();
      if (next === 'END') break;
      document.title = next;
    }
  })();
</script></body></html>`);
};

test('the title follows the page and falls back to "ZELK"', async () => {
  const display = await startDisplay();
  const home = makeHome();
  const waiting = [];
  let app;
  let foreign;
  const program = startProgram(display.display, home);
  try {
    foreign = await startServer(FOREIGN_PORT, {
      '/frame': (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end('<!doctype html><title>Foreign title</title><script>setInterval(() => { document.title = "Foreign " + Date.now(); }, 100)</script>');
      },
    });
    const id = await mainWindow(display.display, program);
    await sleep(2000);  // the server is down: the offline page
    assert.equal(await windowTitle(display.display, id), 'ZELK', 'the offline page');

    app = await startServer(APP_PORT, {
      '/cdn-cgi/trace': text('ok'),
      '/app/': appPage,
      '/app/next': (req, res) => waiting.push(res),
    });
    await x(display.display, 'xdotool', 'windowactivate', '--sync', id);
    await x(display.display, 'xdotool', 'key', 'Return');
    const titled = (title) => waitFor(`the title "${title}"`, async () => (await windowTitle(display.display, id)) === title, 10000);
    await titled('Inbox (1)');
    await waitFor('the frame', () => foreign.seen('/frame'));
    for (const next of ['Inbox (2)', 'Drafts \u2014 caf\u00e9', '', 'Sent', '   ']) {
      await waitFor('the page to wait for a title', () => waiting.length > 0);
      const res = waiting.shift();
      res.writeHead(200, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
      res.end(next);
      await titled(next.trim() === '' ? 'ZELK' : next);
      await sleep(300);
      assert.equal(await windowTitle(display.display, id), next.trim() === '' ? 'ZELK' : next, 'the frame\'s titles never show');
    }
    waiting.shift()?.end('END');
    await closeWindow(display.display, id);
    const { code, stderr } = await program.exited;
    assert.equal(code, 0, stderr);
  } finally {
    program.child.kill('SIGKILL');
    for (const res of waiting) res.destroy();
    await app?.stop();
    await foreign?.stop();
    await display.stop();
    home.remove();
  }
});
