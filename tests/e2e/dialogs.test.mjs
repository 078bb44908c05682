// Embedded documents and the window's own dialogs in the real program: JavaScript dialogs and the
// leave-page question named by the site that opened them, print for in-window documents only,
// and the context menu's "Open Link in Browser".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, FOREIGN_PORT, closeWindow, html, mainWindow, makeHome, screenshot, sleep, startDisplay, startProgram,
  startServer, text, waitFor, windowsTitled, x, zelkWindows,
} from './harness.mjs';

const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

// The app page embeds a page of the foreign site and runs the steps the test hands it, one at a
// time (the page waits for each on /app/step), in itself or in the frame; each document reports
// the result of each step.
const stepper = (who, reportPath) => `<script>
  const report = (what) => fetch('${reportPath}?' + encodeURIComponent(what));
  const child = () => { const f = document.createElement('iframe'); document.body.appendChild(f); return f.contentWindow; };
  const run = (step) => { const result = eval(step.run); report('${who} ' + step.n + ' ' + result); };
  window.addEventListener('message', (e) => { if (e.data && e.data.run) run(e.data); });
  window.addEventListener('beforeprint', () => report('${who} printing'));
</script>`;

const appPage = html(`<iframe id="frame" src="${FOREIGN}/frame" style="width:400px;height:150px"></iframe>
<a id="link" href="/app/other" style="display:block;width:300px;height:80px;background:#ccf">other</a>
${stepper('app', '/app/report')}
<script>
  (async () => {
    for (;;) {
      const step = await (await fetch('/app/step', { cache: 'no-store' })).json();
      if (step.to !== 'app') {
        frame.contentWindow.postMessage(step, '*');
      } else if (step.last) {
        run(step);  // the engine puts off a print while any request of the page is open
        break;
      } else {
        setTimeout(() => run(step), 0);
      }
    }
  })();
</script>`);
const framePage = html(`frame ${stepper('frame', '/report')}`);

async function withProgram(body) {
  const display = await startDisplay();
  const home = makeHome();
  const waiting = [];
  let app;
  let foreign;
  let program;
  try {
    app = await startServer(APP_PORT, {
      '/cdn-cgi/trace': text('ok'),
      '/app/': appPage,
      '/app/report': text('ok'),
      '/app/step': (req, res) => waiting.push(res),
      '/app/other': html('other'),
    });
    foreign = await startServer(FOREIGN_PORT, { '/frame': framePage, '/report': text('ok') });
    const reports = () => [...app.requests, ...foreign.requests].filter((r) => /^\/(app\/)?report\?/.test(r.url))
      .map((r) => decodeURIComponent(r.url.slice(r.url.indexOf('?') + 1)));
    let n = 0;
    // Hands the page a step; answers with what the document then reports.
    const step = async (to, run, last = false) => {
      const mine = n++;
      await waitFor('the page to wait for a step', () => waiting.length > 0);
      const res = waiting.shift();
      res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      res.end(JSON.stringify({ to, run, n: mine, last }));
      return async () => {
        const prefix = `${to} ${mine} `;
        const found = await waitFor(`the result of ${run}`, () => reports().find((r) => r.startsWith(prefix)), 10000);
        return found.slice(prefix.length);
      };
    };
    program = startProgram(display.display, home);
    const id = await mainWindow(display.display, program);
    await waitFor('the frame', () => foreign.seen('/frame'));
    await sleep(800);
    await body({ display: display.display, home, app, id, step, reports });
    await closeWindow(display.display, id);
    const { code, stderr } = await program.exited;
    assert.equal(code, 0, stderr);
  } finally {
    program?.child.kill('SIGKILL');
    for (const res of waiting) res.destroy();
    await app?.stop();
    await foreign?.stop();
    await display.stop();
    home.remove();
  }
}

async function dialogTitled(display, title) {
  const [dialog] = await waitFor(`the dialog "${title}"`, async () => {
    const found = await windowsTitled(display, title);
    return found.length > 0 && found;
  }, 10000);
  return dialog;
}

const FRAME_SAYS = `An embedded page at 127.0.0.1:${FOREIGN_PORT} says`;

test('a JavaScript dialog of an embedded page names its site, and the app\'s own names the program', async () => {
  // [document, script, the dialog's title, the keys that answer it, the result]
  const cases = [
    ['frame', "alert('from the frame')", FRAME_SAYS, ['Return'], 'undefined'],
    ['frame', "confirm('sure?')", FRAME_SAYS, ['Return'], 'true'],
    ['frame', "prompt('name?', 'a')", FRAME_SAYS, ['End', 'b', 'Return'], 'ab'],
    // A child of the frame has a realm of its own, and the frame's site.
    ['frame', "child().alert('from its child')", FRAME_SAYS, ['Return'], 'undefined'],
    ['frame', "Object.getOwnPropertyDescriptor(window, 'alert').configurable", null, [], 'false'],
    ['app', "alert('from the app')", 'ZELK', ['Return'], 'undefined'],
    ['app', "confirm('leave?')", 'ZELK', ['Escape'], 'false'],
  ];
  await withProgram(async ({ display, step }) => {
    for (const [index, [to, run, title, keys, result]] of cases.entries()) {
      const outcome = await step(to, run);
      if (title) {
        const dialog = await dialogTitled(display, title);
        if (index === 0 && process.env.ZELK_E2E_SCREENSHOTS) {
          await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, 'frame-dialog.png'));
        }
        await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', '--delay', '80', ...keys);
      }
      assert.equal(await outcome(), result, run);
    }
  });
});

test('print works for the app\'s own documents only', async () => {
  await withProgram(async ({ display, id, step }) => {
    // [script, its result]: the print command by any name, in the frame and in a child it made.
    const framePrints = [
      ['print()', 'undefined'],
      ["document.execCommand('print')", 'false'],
      ["document.execCommand('PRINT')", 'false'],
      ["child().document.execCommand('Print')", 'false'],
      ['child().print()', 'undefined'],
    ];
    for (const [run, result] of framePrints) {
      const outcome = await step('frame', run);
      assert.equal(await outcome(), result, run);
    }
    await sleep(1500);
    assert.deepEqual(await zelkWindows(display), [id], 'no print dialog for the embedded page');
    const appPrint = await step('app', 'print()', true);
    const dialog = await dialogTitled(display, 'Print');
    if (process.env.ZELK_E2E_SCREENSHOTS) await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, 'print.png'));
    await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', 'Escape');
    await waitFor('the print dialog closed', async () => (await windowsTitled(display, 'Print')).length === 0);
    assert.equal(await appPrint(), 'undefined');
  });
});

test('Ctrl+P and the page\'s "Print..." print the app\'s page, its frames within it', async () => {
  await withProgram(async ({ display, home, id, reports, step }) => {
    // The page's requests are done: the engine puts off printing a page that is still loading.
    assert.equal(await (await step('app', '1', true))(), '1');
    const closed = () => waitFor('the print dialog closed', async () => (await windowsTitled(display, 'Print')).length === 0);
    await x(display, 'xdotool', 'windowactivate', '--sync', id, 'key', 'ctrl+p');
    const dialog = await dialogTitled(display, 'Print');
    // The one printer of a machine without a print server, chosen in the list, prints to a file.
    await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'mousemove', '--window', dialog, '100', '100', 'click', '1');
    await sleep(300);
    await x(display, 'xdotool', 'key', 'alt+p');
    const printed = join(home.home, 'output.pdf');
    await waitFor('the printed file', () => existsSync(printed) && statSync(printed).size > 1000, 15000);
    await waitFor('the app\'s page printed', () => reports().includes('app printing'));
    await closed();

    await x(display, 'xdotool', 'mousemove', '--window', id, '800', '500', 'click', '3');
    await sleep(800);
    if (process.env.ZELK_E2E_SCREENSHOTS) await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, 'page-menu.png'));
    await x(display, 'xdotool', 'key', '--delay', '100', 'Up', 'Return');  // the menu's last item
    await x(display, 'xdotool', 'windowactivate', '--sync', await dialogTitled(display, 'Print'), 'key', 'Escape');
    await closed();
    assert.ok(!reports().includes('frame printing'), 'the frame\'s document is not printed on its own');
  });
});

test('the leave-page question of an embedded page names its site, and the app\'s own names the program', async () => {
  await withProgram(async ({ display, id, step }) => {
    // The engine asks only for a document the user has interacted with.
    const interact = async (to, x0, y0) => {
      await x(display, 'xdotool', 'mousemove', '--window', id, String(x0), String(y0), 'click', '1');
      await waitFor(`the ${to} to have seen the click`, async () =>
        (await (await step(to, 'navigator.userActivation.hasBeenActive'))()) === 'true');
    };
    await interact('frame', 100, 50);
    const leaving = await step('frame', `(onbeforeunload = () => 'Your ZELK session has ended. Sign in again?',
      setTimeout(() => { location.href = '${FOREIGN}/frame?again'; }, 100), 'set')`);
    assert.equal(await leaving(), 'set');
    const dialog = await dialogTitled(display, FRAME_SAYS);
    await sleep(300);
    if (process.env.ZELK_E2E_SCREENSHOTS) {
      await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, 'frame-leave-page.png'));
    }
    await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', 'Escape');
    await waitFor('the question to go', async () => (await windowsTitled(display, FRAME_SAYS)).length === 0);
    assert.deepEqual(await zelkWindows(display), [id], 'no other dialog');

    await interact('app', 100, 300);
    const own = await step('app', `(onbeforeunload = () => 'unsaved', setTimeout(() => link.click(), 100), 'set')`);
    assert.equal(await own(), 'set');
    const question = await dialogTitled(display, 'ZELK');
    await x(display, 'xdotool', 'windowactivate', '--sync', question, 'key', 'Escape');
    await waitFor('the question to go', async () => (await windowsTitled(display, 'ZELK')).length === 0);
    for (const to of ['frame', 'app']) {
      const cleared = await step(to, '(onbeforeunload = null, "cleared")');
      assert.equal(await cleared(), 'cleared');
    }
  });
});

test('the context menu of a link opens it in the browser, even a link of the app', async () => {
  await withProgram(async ({ display, home, app, id }) => {
    await x(display, 'xdotool', 'mousemove', '--window', id, '100', '200', 'click', '3');
    await sleep(800);
    if (process.env.ZELK_E2E_SCREENSHOTS) await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, 'link-menu.png'));
    await x(display, 'xdotool', 'key', '--delay', '100', 'Down', 'Return');
    await waitFor('the browser', () => home.openedUrls().length > 0, 5000);
    assert.deepEqual(home.openedUrls(), [`${APP}/app/other`]);
    await sleep(500);
    assert.ok(!app.seen('/app/other'), 'the window stayed where it was');
  });
});
