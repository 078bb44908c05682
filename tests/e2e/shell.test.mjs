// The program end to end: its window, its first page, its exit, and the navigation policy in
// the real engine. Every page of the hosted application here is served by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  APP_PORT, CLOSED_PORT, FOREIGN_PORT, click, geometry, heldAnswers, html, mainWindow, makeHome, noticeBox, shot,
  startProgram, text, waitFor, withDisplay, withProgram, x, zelkWindows,
} from './harness.mjs';

const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;
const DOWN = `http://127.0.0.1:${CLOSED_PORT}`;  // nothing listens there

test('the main window shows the offline page, then the app, and closing it ends the program with 0', async () => {
  await withProgram({ appRoutes: { '/app/': html('<h1>app</h1>') } }, async ({ display, app, id, home }) => {
    assert.equal((await zelkWindows(display)).length, 1);
    const { width, height } = await geometry(display, id);
    assert.deepEqual({ width, height }, { width: 1440, height: 900 });
    await waitFor('the probe and the app', () => app.seen('/cdn-cgi/trace') && app.seen('/app/'));
    const trace = app.requests.findIndex((r) => r.url === '/cdn-cgi/trace');
    const page = app.requests.findIndex((r) => r.url === '/app/');
    assert.ok(trace < page, 'the offline page probes before it loads the app');
    await shot(display, 'main.png');
    assert.deepEqual(home.openedUrls(), []);
  });
});

test('a configuration without a "main" window stops with the setup failure and no window', async () => {
  await withDisplay({ windowManager: false }, async ({ display, home }) => {
    const program = startProgram(display, home, { name: 'zelk-desktop-nomain' });
    try {
      const { code, signal, stderr } = await program.exited;
      assert.ok(code !== 0 || signal !== null, 'a non-zero end');
      assert.match(stderr, /^Failed to setup app: error encountered during setup hook: main window missing from nomain\.conf\.json$/m);
      assert.deepEqual(await zelkWindows(display), []);
      assert.equal(existsSync(join(home.config, 'example.zelk.desktop.e2e', '.window-state.json')), false);
    } finally {
      program.child.kill('SIGKILL');
    }
  });
});

// The app page runs one action once loaded. Each case says what must be opened externally and
// what the servers must see; `leaves` when the window goes to the page `appSees`.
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

// Once loaded, a page waits for the address the test gives it, and opens it in a new window: the
// engine asks the program about that after everything the page did before. A load the program
// stops in the page cancels its request, which it then asks again.
const thenOpen = `<script>
  const ask = () => fetch('/app/next', { cache: 'no-store' }).then((r) => r.text()).then((next) => window.open(next), ask);
  addEventListener('load', ask);
</script>`;
const LATER = `${FOREIGN}/later`;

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
  addEventListener('load', () => { ${action}; });
</script>${thenOpen}`);

for (const c of cases) {
  test(`navigation policy: ${c.name}`, async () => {
    const next = heldAnswers();
    await withProgram(
      {
        foreignRoutes: { '*': html('foreign') },
        appRoutes: {
          '/app/': appPage(c.action),
          '/app/next': next.route,
          '/app/redirect': (req, res) => { res.writeHead(302, { location: `${FOREIGN}/landing` }); res.end(); },
          '/app/redirect-down': (req, res) => { res.writeHead(302, { location: `${DOWN}/gone` }); res.end(); },
          '/app/x': html(`x${thenOpen}`),
          '/app/y': html(`y${thenOpen}`),
        },
      },
      async ({ display, home, app, foreign }) => {
        if (c.appSees) await waitFor(c.appSees, () => app.seen(c.appSees));
        if (c.foreignSees) await waitFor(`the foreign server to see ${c.foreignSees}`, () => foreign.seen(c.foreignSees));
        await waitFor('the external opener', () => home.openedUrls().length >= c.opened.length, 10000);
        // Whatever else the action opened was asked for before a later open of the page shown then:
        // the app's page, still there, or the one it went to.
        const shown = `http://localhost:${APP_PORT}${c.leaves ? c.appSees : '/app/'}`;
        await next.answer(LATER, 'text/plain', (req) => req.headers.referer === shown);
        await waitFor('the later open', () => home.openedUrls().includes(LATER), 10000);
        assert.deepEqual(home.openedUrls().sort(), [...c.opened, LATER].sort());
        assert.equal((await zelkWindows(display)).length, 1, 'one top-level window');
        // Nothing from the foreign host ever became the main document.
        assert.ok(!foreign.requests.some((r) => r.url === '/page' || r.url === '/popup' || r.url === '/blank'));
      },
    );
  });
}

test('SIGTERM, SIGINT and SIGHUP close the window as its close button does: state saved, status 0', async () => {
  // The page tells when it has loaded and each size it is given.
  const page = html(`<script>
    const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
    addEventListener('load', () => report('loaded'));
    addEventListener('resize', () => report('size ' + innerWidth + 'x' + innerHeight));
  </script>`);
  await withDisplay({}, async ({ display, home, serve }) => {
    const app = await serve(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': page, '/app/report': text('ok') });
    const sizes = { SIGTERM: [1000, 700], SIGINT: [1100, 720], SIGHUP: [1200, 740] };
    for (const [signal, [width, height]] of Object.entries(sizes)) {
      app.requests.length = 0;
      const program = startProgram(display, home);
      try {
        const id = await mainWindow(display, program);
        await waitFor('the app page', () => app.reports().includes('loaded'));
        await x(display, 'xdotool', 'windowmove', '--sync', id, '130', '110');
        await x(display, 'xdotool', 'windowsize', '--sync', id, String(width), String(height));
        // The page has its new size once the program has seen the resize.
        await waitFor('the new size in the page', () => app.reports().includes(`size ${width}x${height}`));
        const rect = await geometry(display, id);
        program.child.kill(signal);
        const end = await program.exited;
        assert.equal(end.signal, null, `${signal}: ${end.stderr}`);
        assert.equal(end.code, 0, `${signal}: ${end.stderr}`);
        const saved = JSON.parse(readFileSync(join(home.config, 'example.zelk.desktop.e2e', '.window-state.json'), 'utf8')).main;
        assert.deepEqual([saved.width, saved.height], [rect.width, rect.height], signal);
        assert.equal(saved.maximized, false, signal);
      } finally {
        program.child.kill('SIGKILL');
      }
    }
  });
});

test('no display: the message, status 1 and no abort', async () => {
  const home = makeHome();
  try {
    const program = startProgram(undefined, home, { env: { DISPLAY: undefined, WAYLAND_DISPLAY: undefined } });
    const { code, signal, stderr } = await program.exited;
    assert.equal(signal, null, stderr);
    assert.equal(code, 1, stderr);
    assert.match(stderr, /^error while running ZELK: cannot open the display$/m);
    // It gave back its lock and socket: the next start is a first copy again.
    assert.equal(existsSync(join(home.runtime, 'example.zelk.desktop.e2e-siw')), false);
  } finally {
    home.remove();
  }
});

test('an external open carries a launch context with the time of the user\'s click', async () => {
  const page = html(`<a id="out" href="${FOREIGN}/clicked"
    style="position:fixed;inset:0;display:block;background:#ff00ff">out</a>
    <script>addEventListener('load', () => fetch('/app/report?loaded'));</script>`);
  const routes = { appRoutes: { '/app/': page, '/app/report': text('ok') }, foreignRoutes: { '*': html('foreign') } };
  await withProgram(routes, async ({ display, home, app, id }) => {
    await waitFor('the app page laid out', () => app.reports().includes('loaded'));
    // A real click, through the X server, as the user's.
    await x(display, 'xdotool', 'mousemove', '--window', id, '400', '300');
    await x(display, 'xdotool', 'click', '1');
    await waitFor('the external opener', () => home.openedUrls().length === 1, 10000);
    assert.deepEqual(home.openedUrls(), [`${FOREIGN}/clicked`]);
    const [launch] = home.launchIds();
    const time = /_TIME(\d+)$/.exec(launch ?? '');
    assert.ok(time, `the handler's DESKTOP_STARTUP_ID: ${JSON.stringify(launch)}`);
    assert.ok(Number(time[1]) > 0, `the user's last event time in ${launch}`);
  });
});

// Links on the left, a field at the bottom; the top of the window's middle stays white for the
// notice. The home has no handler for sms:, and one for tel: that ends at once with an error.
test('an external open that fails shows a notice naming the address, which it copies; one that works shows none', async () => {
  const page = html(`<style>a { position: fixed; left: 0; width: 300px; height: 80px; display: block; background: #ccf; }</style>
    <a id="web" href="${FOREIGN}/works" style="top: 0">web</a>
    <a id="sms" href="sms:+15550100" style="top: 100px">sms</a>
    <a id="tel" href="tel:+15550199" style="top: 200px">tel</a>
    <textarea id="field" style="position: fixed; left: 0; top: 400px; width: 400px; height: 40px"></textarea>
    <script>
      field.addEventListener('input', () => fetch('/app/report?' + encodeURIComponent(field.value)));
      addEventListener('keydown', (e) => fetch('/app/report?' + encodeURIComponent('key ' + e.key)));
      addEventListener('load', () => fetch('/app/report?loaded'));
    </script>`);
  const prepare = (home) => {
    const apps = join(home.data, 'applications');
    writeFileSync(join(apps, 'zelk-test-failing.desktop'),
      '[Desktop Entry]\nType=Application\nName=Failing\nExec=false %u\nNoDisplay=true\nMimeType=x-scheme-handler/tel;\n');
    const entry = join(apps, 'zelk-test-opener.desktop');
    writeFileSync(entry, readFileSync(entry, 'utf8').replace('x-scheme-handler/tel;x-scheme-handler/sms;', ''));
    const defaults = join(home.config, 'mimeapps.list');
    writeFileSync(defaults, readFileSync(defaults, 'utf8')
      .replace(/x-scheme-handler\/sms=.*\n/, '')
      .replace(/x-scheme-handler\/tel=.*\n/, 'x-scheme-handler/tel=zelk-test-failing.desktop\n'));
  };
  const routes = { appRoutes: { '/app/': page, '/app/report': text('ok') }, foreignRoutes: { '*': html('foreign') }, prepare };
  await withProgram(routes, async ({ display, home, app, id }) => {
    await waitFor('the app page laid out', () => app.reports().includes('loaded'));
    const link = (y) => click(display, id, 150, y);

    await link(40);
    // A notice for it would show as its handler ended, which it has once it wrote its last line: a
    // key pressed after that reaches the page after such a notice showed.
    await waitFor('the browser', () => home.openedUrls().length === 1 && home.launchIds().length === 1, 10000);
    await x(display, 'xdotool', 'key', 'shift');
    await waitFor('the key in the page', () => app.reports().includes('key Shift'));
    assert.equal(await noticeBox(display, id), null, 'an open that works is silent');

    await link(140);
    const notice = await waitFor('the notice for sms:', () => noticeBox(display, id), 10000);
    await shot(display, 'open-failed.png');
    // From the right: the close button, then "Copy Address".
    await x(display, 'xdotool', 'mousemove', '--window', id, String(notice.right - 80), String((notice.top + notice.bottom) >> 1),
      'click', '1');
    await x(display, 'xdotool', 'mousemove', '--window', id, '200', '420', 'click', '1', 'key', 'ctrl+v');
    await waitFor('the address pasted', () => app.seen('/app/report') &&
      app.requests.some((r) => r.url === `/app/report?${encodeURIComponent('sms:+15550100')}`), 10000);
    await x(display, 'xdotool', 'mousemove', '--window', id, String(notice.right - 22), String((notice.top + notice.bottom) >> 1),
      'click', '1');
    await waitFor('the notice closed', async () => !(await noticeBox(display, id)), 5000);

    await link(240);
    await waitFor('the notice for tel:, whose handler ended with an error', () => noticeBox(display, id), 10000);
    await shot(display, 'open-failed-handler.png');
    assert.deepEqual(home.openedUrls(), [`${FOREIGN}/works`]);
  });
});

// On software rendering (made certain here with LIBGL_ALWAYS_SOFTWARE) the program turns off GL,
// compositing and the engine's DMA-BUF renderer and names no render device in its own
// environment, unless the user set those variables, so that its own process never loads the GL
// driver; a handler it launches gets the environment the user gave the program.
const switchCases = [
  { name: 'neither switch set by the user', env: {}, handler: {} },
  { name: 'the toolkit\'s GL set by the user', env: { GDK_GL: 'disable' }, handler: { GDK_GL: 'disable' } },
  {
    name: 'compositing set by the user',
    env: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
    handler: { WEBKIT_DISABLE_COMPOSITING_MODE: '1' },
  },
];
for (const c of switchCases) {
  test(`a launched handler has the user's environment, not the program's rendering switches: ${c.name}`, async () => {
    const page = html(`<script>setTimeout(() => { location.href = '${FOREIGN}/out'; }, 300);</script>`);
    const env = { LIBGL_ALWAYS_SOFTWARE: '1', ...c.env };
    await withProgram({ appRoutes: { '/app/': page }, foreignRoutes: { '*': html('foreign') }, env }, async ({ home, program }) => {
      await waitFor('the external opener', () => home.openedUrls().length === 1, 10000);
      const maps = readFileSync(`/proc/${program.child.pid}/maps`, 'utf8');
      assert.match(maps, /\/libwebkit2gtk-4\.1\.so[.\d]*$/m, 'the program runs the engine');
      assert.doesNotMatch(maps, /\/(libEGL_mesa|swrast_dri|libLLVM)[^/\n]*$/m, 'and loaded no GL driver for it');
      const [handler] = home.launchEnvironments();
      for (const name of ['GDK_GL', 'WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_DISABLE_DMABUF_RENDERER',
        'WEBKIT_WEB_RENDER_DEVICE_FILE']) {
        assert.equal(handler[name], c.handler[name], `${name} in the handler's environment`);
      }
      assert.equal(handler.LIBGL_ALWAYS_SOFTWARE, '1', 'the rest of the user\'s environment');
    });
  });
}

// The base-directory rules call relative values invalid: started from an empty folder with them,
// the program keeps its state, profile and cache under the home, never in the working folder.
test('relative XDG folders are ignored: the state, profile and cache go under the home', async () => {
  const workingFolder = mkdtempSync(join(tmpdir(), 'zelk-e2e-cwd-'));
  try {
    await withProgram({
      appRoutes: { '/app/': html('app') },
      env: { XDG_CONFIG_HOME: 'config', XDG_DATA_HOME: 'data', XDG_CACHE_HOME: '.' },
      cwd: workingFolder,
      check: (home) => {
        assert.deepEqual(readdirSync(workingFolder), [], 'nothing in the working folder');
        const id = 'example.zelk.desktop.e2e';
        for (const [name, path] of [
          ['the state file', join(home.home, '.config', id, '.window-state.json')],
          ['the cookies', join(home.home, '.local', 'share', id, 'webview', 'cookies.sqlite')],
          ['the cache', join(home.home, '.cache', id, 'webview')],
        ]) {
          assert.ok(existsSync(path), `${name} under the home: ${path}`);
        }
      },
    }, async ({ app, home }) => {
      await waitFor('the app page', () => app.seen('/app/'));
      const id = 'example.zelk.desktop.e2e';
      await waitFor('the cookies and the cache under the home', () => existsSync(join(home.home, '.local', 'share', id, 'webview',
        'cookies.sqlite')) && existsSync(join(home.home, '.cache', id, 'webview')));
    });
  } finally {
    rmSync(workingFolder, { recursive: true, force: true });
  }
});

test('the web view keeps its cache under the cache folder and its data in the data folder', async () => {
  const profile = (home) => join(home.data, 'example.zelk.desktop.e2e', 'webview');
  await withProgram({
    appRoutes: { '/app/': html('app') },
    prepare: (home) => {
      // A cache an earlier version left in the data folder.
      mkdirSync(join(profile(home), 'cache', 'WebKitCache'), { recursive: true });
      writeFileSync(join(profile(home), 'cache', 'WebKitCache', 'old-entry'), 'stale');
    },
    check: (home) => {
      const cases = [
        { name: 'cache under XDG_CACHE_HOME', path: join(home.cache, 'example.zelk.desktop.e2e', 'webview'), exists: true },
        { name: 'cookies in the data folder', path: join(profile(home), 'cookies.sqlite'), exists: true },
        { name: 'no cache left in the data folder', path: join(profile(home), 'cache'), exists: false },
        { name: 'no cache folder of the engine in the data folder', path: join(profile(home), 'data', 'WebKitCache'), exists: false },
      ];
      for (const c of cases) assert.equal(existsSync(c.path), c.exists, c.name);
    },
  }, async ({ home, app }) => {
    await waitFor('the app page', () => app.seen('/app/'));
    await waitFor('the cookie database and the cache', () => existsSync(join(profile(home), 'cookies.sqlite')) &&
      existsSync(join(home.cache, 'example.zelk.desktop.e2e', 'webview')));
  });
});
