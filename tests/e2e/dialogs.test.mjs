// Embedded documents and the window's own dialogs in the real program: JavaScript dialogs and the
// leave-page question named by the site that opened them, print for in-window documents only,
// and the context menu's "Open Link in Browser".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, statSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, FOREIGN_PORT, chooseFromContextMenu, click, heldAnswers, html, runProgram, shot, text, waitFor, windowTitledGone,
  windowTitledShown, withDisplay, x, zelkWindows,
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
  window.addEventListener('load', () => report('${who} laid out'));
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
  await withDisplay({}, async ({ display, home, serve }) => {
    const steps = heldAnswers();
    const app = await serve(APP_PORT, {
      '/cdn-cgi/trace': text('ok'),
      '/app/': appPage,
      '/app/report': text('ok'),
      '/app/step': steps.route,
      '/app/other': html('other'),
      '/app/later': html('later'),
    });
    const foreign = await serve(FOREIGN_PORT, { '/frame': framePage, '/report': text('ok') });
    const reports = () => [...app.reports(), ...foreign.reports('/report')];
    let n = 0;
    // Hands the page a step; answers with what the document then reports.
    const step = async (to, run, last = false) => {
      const mine = n++;
      await steps.answer(JSON.stringify({ to, run, n: mine, last }), 'application/json');
      return async () => {
        const prefix = `${to} ${mine} `;
        const found = await waitFor(`the result of ${run}`, () => reports().find((r) => r.startsWith(prefix)), 10000);
        return found.slice(prefix.length);
      };
    };
    await runProgram(display, home, {}, async (id) => {
      await waitFor('both documents laid out', () => ['app laid out', 'frame laid out'].every((r) => reports().includes(r)));
      await body({ display, home, app, id, step, reports });
    });
  });
}

const dialogTitled = (display, title) => windowTitledShown(display, title, 10000);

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
        if (index === 0) await shot(display, 'frame-dialog.png');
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
    // The app's print, asked after them, brings the one print dialog.
    const appPrint = await step('app', 'print()', true);
    const dialog = await dialogTitled(display, 'Print');
    assert.deepEqual((await zelkWindows(display)).sort(), [id, dialog].sort(), 'no print dialog for the embedded page');
    await shot(display, 'print.png');
    await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', 'Escape');
    await windowTitledGone(display, 'Print');
    assert.equal(await appPrint(), 'undefined');
    assert.deepEqual(await zelkWindows(display), [id], 'no other print dialog');
  });
});

test('Ctrl+P and the page\'s "Print..." print the app\'s page, its frames within it', async () => {
  await withProgram(async ({ display, home, id, reports, step }) => {
    // The page's requests are done: the engine puts off printing a page that is still loading.
    assert.equal(await (await step('app', '1', true))(), '1');
    const closed = () => windowTitledGone(display, 'Print');
    await x(display, 'xdotool', 'windowactivate', '--sync', id, 'key', 'ctrl+p');
    const dialog = await dialogTitled(display, 'Print');
    // The one printer of a machine without a print server, chosen in the list, prints to a file.
    // The dialog takes the click before the key that follows it.
    await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'mousemove', '--window', dialog, '100', '100', 'click', '1');
    await x(display, 'xdotool', 'key', 'alt+p');
    const printed = join(home.home, 'output.pdf');
    await waitFor('the printed file', () => existsSync(printed) && statSync(printed).size > 1000, 15000);
    await waitFor('the app\'s page printed', () => reports().includes('app printing'));
    await closed();

    await chooseFromContextMenu(display, id, [800, 500], ['Up', 'Return'], 'page-menu.png');  // the menu's last item
    await x(display, 'xdotool', 'windowactivate', '--sync', await dialogTitled(display, 'Print'), 'key', 'Escape');
    await closed();
    assert.ok(!reports().includes('frame printing'), 'the frame\'s document is not printed on its own');
  });
});

test('the leave-page question of an embedded page names its site, and the app\'s own names the program', async () => {
  await withProgram(async ({ display, id, step }) => {
    // The engine asks only for a document the user has interacted with.
    const interact = async (to, x0, y0) => {
      await click(display, id, x0, y0);
      await waitFor(`the ${to} to have seen the click`, async () =>
        (await (await step(to, 'navigator.userActivation.hasBeenActive'))()) === 'true');
    };
    await interact('frame', 100, 50);
    const leaving = await step('frame', `(onbeforeunload = () => 'Your ZELK session has ended. Sign in again?',
      setTimeout(() => { location.href = '${FOREIGN}/frame?again'; }, 100), 'set')`);
    assert.equal(await leaving(), 'set');
    const dialog = await dialogTitled(display, FRAME_SAYS);
    await shot(display, 'frame-leave-page.png');
    await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', 'Escape');
    await windowTitledGone(display, FRAME_SAYS);
    assert.deepEqual(await zelkWindows(display), [id], 'no other dialog');

    await interact('app', 100, 300);
    const own = await step('app', `(onbeforeunload = () => 'unsaved', setTimeout(() => link.click(), 100), 'set')`);
    assert.equal(await own(), 'set');
    const question = await dialogTitled(display, 'ZELK');
    await x(display, 'xdotool', 'windowactivate', '--sync', question, 'key', 'Escape');
    await windowTitledGone(display, 'ZELK');
    for (const to of ['frame', 'app']) {
      const cleared = await step(to, '(onbeforeunload = null, "cleared")');
      assert.equal(await cleared(), 'cleared');
    }
  });
});

test('the context menu of a link opens it in the browser, even a link of the app', async () => {
  await withProgram(async ({ display, home, app, id, step }) => {
    await chooseFromContextMenu(display, id, [100, 200], ['Down', 'Return'], 'link-menu.png');
    await waitFor('the browser', () => home.openedUrls().length > 0, 5000);
    assert.deepEqual(home.openedUrls(), [`${APP}/app/other`]);
    // The page, still there, goes on to another page after it: the link's own never loaded.
    await step('app', "(location.href = '/app/later', 'going')");
    await waitFor('the later page', () => app.seen('/app/later'), 10000);
    assert.ok(!app.seen('/app/other'), 'the window stayed where it was');
  });
});
