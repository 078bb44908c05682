// The window's title in the real program: "ZELK" on the offline page, then the app page's own
// titles as the page changes them, "ZELK" again when it has none; a frame's title never shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  APP_PORT, FOREIGN_PORT, heldAnswers, offlinePageShown, runProgram, text, waitFor, watchTitles, windowTitle, withDisplay, x,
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
  await withDisplay({}, async ({ display, home, serve }) => {
    const next = heldAnswers();
    const foreign = await serve(FOREIGN_PORT, {
      '/frame': (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html' });
        res.end('<!doctype html><title>Foreign title</title><script>setInterval(() => { document.title = "Foreign " + Date.now(); }, 100)</script>');
      },
    });
    await runProgram(display, home, {}, async (id) => {
      const watched = watchTitles(display, id);
      try {
        // Consecutive repeats of a title are one title to the user.
        const titles = () => watched.titles().filter((title, i, all) => title !== all[i - 1]);
        const titled = (title) => waitFor(`the title "${title}"`, () => titles().at(-1) === title, 10000);
        await waitFor('the offline page, the server being down', () => offlinePageShown(display, id), 10000);
        assert.equal(await windowTitle(display, id), 'ZELK', 'the offline page');

        await serve(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': appPage, '/app/next': next.route });
        await x(display, 'xdotool', 'windowactivate', '--sync', id);
        await x(display, 'xdotool', 'key', 'Return');
        await titled('Inbox (1)');
        await waitFor('the frame', () => foreign.seen('/frame'));
        const shown = ['ZELK', 'Inbox (1)'];
        for (const title of ['Inbox (2)', 'Drafts \u2014 caf\u00e9', '', 'Sent', '   ']) {
          await next.answer(title);
          shown.push(title.trim() === '' ? 'ZELK' : title);
          await titled(shown.at(-1));
        }
        // Every title the window had, while the frame changed its own every 100 ms.
        assert.deepEqual(titles(), shown, 'the frame\'s titles never show');
        await next.answer('END');
      } finally {
        await watched.stop();
      }
    });
  });
});
