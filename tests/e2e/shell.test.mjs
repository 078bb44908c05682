// The program end to end: its window, its first page, its exit, and the navigation policy in
// the real engine. Every page of the hosted application here is served by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, FOREIGN_PORT, closeWindow, mainWindow, geometry, html, makeHome, screenshot, sleep, startDisplay,
  startProgram, startServer, text, waitFor, zelkWindows,
} from './harness.mjs';

const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;
const DOWN = 'http://127.0.0.1:47119';  // nothing listens there

// Starts display, servers and program; runs `body`; closes the window and checks a clean exit.
async function withProgram(appRoutes, body, { foreignRoutes = {} } = {}) {
  const display = await startDisplay();
  const home = makeHome();
  let app;
  let foreign;
  let program;
  try {
    app = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), ...appRoutes });
    foreign = await startServer(FOREIGN_PORT, foreignRoutes);
    program = startProgram(display.display, home);
    const id = await mainWindow(display.display, program);
    await body({ display: display.display, home, app, foreign, program, id });
    await closeWindow(display.display, id);
    const { code, signal, stderr } = await program.exited;
    assert.equal(signal, null, stderr);
    assert.equal(code, 0, stderr);
  } finally {
    program?.child.kill('SIGKILL');
    await app?.stop();
    await foreign?.stop();
    await display.stop();
    home.remove();
  }
}

test('the main window shows the offline page, then the app, and closing it ends the program with 0', async () => {
  await withProgram({ '/app/': html('<h1>app</h1>') }, async ({ display, app, id, home }) => {
    assert.equal((await zelkWindows(display)).length, 1);
    const { width, height } = await geometry(display, id);
    assert.deepEqual({ width, height }, { width: 1440, height: 900 });
    await waitFor('the probe and the app', () => app.seen('/cdn-cgi/trace') && app.seen('/app/'));
    const trace = app.requests.findIndex((r) => r.url === '/cdn-cgi/trace');
    const page = app.requests.findIndex((r) => r.url === '/app/');
    assert.ok(trace < page, 'the offline page probes before it loads the app');
    if (process.env.ZELK_E2E_SCREENSHOTS) await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, 'main.png'));
    assert.deepEqual(home.openedUrls(), []);
  });
});

test('a configuration without a "main" window stops with the setup failure and no window', async () => {
  const display = await startDisplay({ windowManager: false });
  const home = makeHome();
  const program = startProgram(display.display, home, { name: 'zelk-desktop-nomain' });
  try {
    const { code, signal, stderr } = await program.exited;
    assert.ok(code !== 0 || signal !== null, 'a non-zero end');
    assert.match(stderr, /^Failed to setup app: error encountered during setup hook: main window missing from nomain\.conf\.json$/m);
    assert.deepEqual(await zelkWindows(display.display), []);
    assert.equal(existsSync(join(home.config, 'example.zelk.desktop.e2e', '.window-state.json')), false);
  } finally {
    program.child.kill('SIGKILL');
    await display.stop();
    home.remove();
  }
});

// The app page runs one action, then reports that it is still the page shown by fetching
// /app/alive. Each case says what must be opened externally and what the servers must see.
const cases = [
  { name: 'a link to a foreign host', action: `click('${FOREIGN}/page')`, opened: [`${FOREIGN}/page`] },
  { name: 'a form post to a foreign host', action: 'submitForm()', opened: [`${FOREIGN}/form`] },
  { name: 'a script location change to a foreign host', action: `location.href = '${FOREIGN}/script'`, opened: [`${FOREIGN}/script`] },
  { name: 'a script location change to a foreign host that is down', action: `location.href = '${DOWN}/x'`, opened: [`${DOWN}/x`] },
  { name: 'a redirect from the app to a foreign host that is down', action: `click('${APP}/app/redirect-down')`, opened: [`${DOWN}/gone`] },
  { name: 'a redirect from the app to a foreign host', action: `click('${APP}/app/redirect')`, opened: [`${FOREIGN}/landing`] },
  { name: 'window.open to a foreign host', action: `window.open('${FOREIGN}/popup')`, opened: [`${FOREIGN}/popup`] },
  { name: 'a target=_blank link to a foreign host', action: `click('${FOREIGN}/blank', '_blank')`, opened: [`${FOREIGN}/blank`] },
  { name: 'a mailto link', action: "click('mailto:team@zelk.example')", opened: ['mailto:team@zelk.example'] },
  { name: 'a tel link', action: "click('tel:+15551234567')", opened: ['tel:+15551234567'] },
  { name: 'an sms link', action: "click('sms:+15551234567')", opened: ['sms:+15551234567'] },
  { name: 'a file link', action: "click('file:///etc/hostname')", opened: [] },
  { name: 'a javascript: location', action: "location.href = 'javascript:void 0'", opened: [] },
  { name: 'window.open without an address', action: 'window.open()', opened: [] },
  { name: 'an iframe of a foreign host', action: `frame('${FOREIGN}/frame')`, opened: [], foreignSees: '/frame' },
  { name: 'window.open of an app page', action: "window.open('/app/x')", opened: [], appSees: '/app/x', leaves: true },
  { name: 'a target=_blank link to an app page', action: `click('${APP}/app/y', '_blank')`, opened: [], appSees: '/app/y', leaves: true },
];

const appPage = (action) => html(`
<form id="f" method="post" action="${FOREIGN}/form"><input name="q" value="1"></form>
<script>
  function click(href, target) {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    document.body.appendChild(a);
    a.click();
  }
  function submitForm() { document.getElementById('f').submit(); }
  function frame(src) { const f = document.createElement('iframe'); f.src = src; document.body.appendChild(f); }
  setTimeout(() => { ${action}; }, 300);
  setTimeout(() => { fetch('/app/alive'); }, 2500);
</script>`);

for (const c of cases) {
  test(`navigation policy: ${c.name}`, async () => {
    await withProgram(
      {
        '/app/': appPage(c.action),
        '/app/alive': text('yes'),
        '/app/redirect': (req, res) => { res.writeHead(302, { location: `${FOREIGN}/landing` }); res.end(); },
        '/app/redirect-down': (req, res) => { res.writeHead(302, { location: `${DOWN}/gone` }); res.end(); },
        '/app/x': html('x'),
        '/app/y': html('y'),
      },
      async ({ display, home, app, foreign }) => {
        if (c.leaves) {
          await waitFor(c.appSees, () => app.seen(c.appSees));
        } else {
          await waitFor('the app page to report it is still shown', () => app.seen('/app/alive'));
        }
        if (c.foreignSees) assert.ok(foreign.seen(c.foreignSees), `the foreign server saw ${c.foreignSees}`);
        await sleep(c.opened.length ? 500 : 200);
        await waitFor('the external opener', () => home.openedUrls().length >= c.opened.length, 5000);
        await sleep(300);
        assert.deepEqual(home.openedUrls(), c.opened);
        assert.equal((await zelkWindows(display)).length, 1, 'one top-level window');
        // Nothing from the foreign host ever became the main document.
        assert.ok(!foreign.requests.some((r) => r.url === '/page' || r.url === '/popup' || r.url === '/blank'));
      },
      { foreignRoutes: { '*': html('foreign') } },
    );
  });
}
