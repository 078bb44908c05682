// Notifications in the program's name, the window's call for attention and the app's count on
// the launcher, in the real program on a session bus of the test's own: the notification service
// is a stand-in (fake_notifications.cpp) and a monitor records the launcher's signals. The app
// page runs what the test sends it (from /app/next) and reports back (to /app/report).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, FOREIGN_PORT, closeWindow, e2eEvents, mainWindow, makeHome, startDisplay, startNotificationService,
  startProgram, startServer, startSessionBus, text, waitFor, x,
} from './harness.mjs';

const APP_ID = 'example.zelk.desktop.e2e';
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

// The page asks the server for its next script and runs it, for as long as it lives.
const appPage = (title, body = '') => (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
  const notices = {};
  const notify = (name, options) => {
    const shown = new Notification('Hello from ZELK', options);
    for (const event of ['show', 'click', 'close', 'error']) shown['on' + event] = () => report(event + ' ' + name);
    notices[name] = shown;
  };
  (async () => {
    for (;;) {
      let next;
      try {
        next = await (await fetch('/app/next', { cache: 'no-store' })).text();
      } catch {
        return;
      }
      try {
        await (0, eval)(next);
      } catch (error) {
        report('failed ' + error.name);
      }
    }
  })();
  report('ready ' + location.pathname + location.search);
</script></body></html>`);
};

// Scripts for the page, each sent to the one request that waits for it.
function scripts() {
  const queued = [];
  const waiting = [];
  return {
    route(req, res) {
      const answer = (script) => {
        res.writeHead(200, { 'content-type': 'text/plain', 'cache-control': 'no-store' });
        res.end(script);
      };
      if (queued.length > 0) {
        answer(queued.shift());
        return;
      }
      waiting.push(answer);
      // A page that went away takes its request with it.
      res.on('close', () => {
        const at = waiting.indexOf(answer);
        if (at >= 0) waiting.splice(at, 1);
      });
    },
    run(script) {
      if (waiting.length > 0) waiting.shift()(script);
      else queued.push(script);
    },
  };
}

// The launcher's Update signals on the bus, as { uri, count, visible }, oldest first.
async function launcherMonitor(bus) {
  const monitor = spawn('dbus-monitor', ['--address', bus.env.DBUS_SESSION_BUS_ADDRESS,
    "type='signal',interface='com.canonical.Unity.LauncherEntry'"], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  monitor.stdout.on('data', (chunk) => (out += chunk));
  await waitFor('the monitor', () => out.includes('NameAcquired'), 10000);
  return {
    updates: () => out.split(/^signal /m).filter((block) => block.includes('member=Update')).map((block) => ({
      uri: block.match(/string "([^"]*)"/)[1],
      count: Number(block.match(/string "count"\s+variant\s+int64 (-?\d+)/)[1]),
      visible: block.match(/string "count-visible"\s+variant\s+boolean (\w+)/)[1] === 'true',
    })),
    stop: () => monitor.kill(),
  };
}

async function withApp({ title = 'Inbox', body = '', routes = {}, foreignRoutes = {} }, run) {
  const display = await startDisplay();
  const home = makeHome();
  const page = scripts();
  let bus;
  let notifications;
  let launcher;
  let app;
  let foreign;
  let program;
  try {
    bus = await startSessionBus(home);
    notifications = await startNotificationService(bus, home);
    launcher = await launcherMonitor(bus);
    // Notifications are allowed already: asking is the permission suite's.
    const profile = join(home.data, APP_ID, 'webview');
    mkdirSync(profile, { recursive: true });
    writeFileSync(join(profile, 'site-settings.json'),
      JSON.stringify({ zoom: 1, permissions: { [`http://localhost:${APP_PORT}`]: { notifications: 'allow' } } }));
    app = await startServer(APP_PORT, {
      '/cdn-cgi/trace': text('ok'), '/app/': appPage(title, body), '/app/next': page.route, '/app/report': text('ok'),
      ...routes,
    });
    foreign = await startServer(FOREIGN_PORT, foreignRoutes);
    const reports = () => app.requests.filter((r) => r.url.startsWith('/app/report?'))
      .map((r) => decodeURIComponent(r.url.slice(r.url.indexOf('?') + 1)));
    const reported = (what) => waitFor(`"${what}"`, () => reports().includes(what), 10000);
    program = startProgram(display.display, home, { env: bus.env });
    const id = await mainWindow(display.display, program);
    await reported('ready /app/');
    await run({ display: display.display, id, page, notifications, launcher, reports, reported, foreign,
      events: e2eEvents(home) });
    await closeWindow(display.display, id);
    const { code, stderr } = await program.exited;
    assert.equal(code, 0, stderr);
    return { launcher, notifications };
  } finally {
    program?.child.kill('SIGKILL');
    launcher?.stop();
    await app?.stop();
    await foreign?.stop();
    await notifications?.stop();
    await bus?.stop();
    await display.stop();
    home.remove();
  }
}

// The window that has the focus, if the window manager names one yet.
const activeWindow = (display) => x(display, 'xdotool', 'getactivewindow').catch(() => '');

// The window's urgency hint, as the window manager sees it.
async function urgent(display, id) {
  return (await x(display, 'xprop', '-id', id, 'WM_HINTS')).includes('The urgency hint bit is set');
}

test('a notification is the app\'s, stays until it is closed, raises the window, and marks it while another has the focus', async () => {
  await withApp({}, async ({ display, id, page, notifications, reported, events }) => {
    page.run("notify('first', { body: 'You have <b>mail</b> & more' })");
    const [first] = await waitFor('the first notification', () => notifications.shown().length === 1 && notifications.shown());
    assert.equal(first.app, 'ZELK');
    assert.equal(first.icon, APP_ID);
    assert.equal(first.hints['desktop-entry'], APP_ID);
    assert.equal(first.summary, 'Hello from ZELK');
    assert.equal(first.body, 'You have &lt;b&gt;mail&lt;/b&gt; &amp; more', 'the service reads markup: the page\'s text is escaped');
    assert.ok(first.actions.includes('default'), 'its body can be clicked');
    await reported('show first');
    await waitFor('the window to have the focus', async () => (await activeWindow(display)) === id);
    assert.equal(await urgent(display, id), false, 'a focused window asks for nothing');

    // Once the program has handled the first notification (a focused window asks for nothing),
    // another window takes the focus; a second notification marks the window, and stays.
    await events.next('notification shown');
    const other = spawn('xmessage', ['-name', 'other', 'another program'], { env: { ...process.env, DISPLAY: display } });
    try {
      const [otherId] = await waitFor('the other window', async () => {
        const found = (await x(display, 'xdotool', 'search', '--onlyvisible', '--classname', 'other').catch(() => '')).split('\n').filter(Boolean);
        return found.length > 0 && found;
      });
      await x(display, 'xdotool', 'windowactivate', '--sync', otherId);
      page.run("notify('second', { body: 'More mail' })");
      await waitFor('the second notification', () => notifications.shown().length === 2);
      await waitFor('the urgency hint', () => urgent(display, id));
      assert.deepEqual(notifications.closed(), [], 'the first one stayed while the window had the focus');

      // Its click runs the page's handler and brings the window forward, which clears the hint.
      const second = notifications.shown()[1];
      await notifications.click(second.id);
      await reported('click second');
      await waitFor('the window active', async () => (await activeWindow(display)) === id);
      await waitFor('the urgency hint cleared', async () => !(await urgent(display, id)));
    } finally {
      other.kill();
    }

    // Closed by the desktop, or by the page: the page hears it, the desktop loses it.
    await notifications.dismiss(notifications.shown()[1].id);
    await reported('close second');
    page.run("notices.first.close()");
    await waitFor('the first withdrawn', () => notifications.closed().includes(first.id));
    await reported('close first');
    assert.deepEqual(notifications.closed(), [first.id], 'only what the page closed is withdrawn');

    // The page goes away: what it showed goes too.
    page.run("notify('third', {})");
    await waitFor('the third notification', () => notifications.shown().length === 3);
    page.run("location.href = '/app/?again'");
    await reported('ready /app/?again');
    const third = notifications.shown()[2];
    await waitFor('the third withdrawn', () => notifications.closed().includes(third.id));
  });
});

// The frame of another site tries the count both ways it could.
const guestFrame = (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html' });
  res.end(`<!doctype html><script>
  const report = (what) => fetch('${FOREIGN}/report?' + encodeURIComponent(what));
  addEventListener('message', async (event) => {
    if (event.data !== 'try') return;
    report('guest has ' + typeof navigator.setAppBadge);
    try { await navigator.setAppBadge(7); } catch (error) {}
    window.ipc.postMessage('zelk:badge:7');
    parent.postMessage('tried', '*');
  });
</script>`);
};

test('the count reaches the launcher from the title and the page\'s API, never from a guest, and goes with its page', async () => {
  const uri = `application://${APP_ID}.desktop`;
  const { launcher } = await withApp({
    title: '(3) Inbox',
    body: `<iframe id="guest" src="${FOREIGN}/frame"></iframe>`,
    routes: { '/app/next-page': appPage('(2) Next') },
    foreignRoutes: { '/frame': guestFrame, '/report': text('ok') },
  }, async ({ page, launcher, reported, foreign }) => {
    const counts = () => launcher.updates().map((update) => (update.visible ? update.count : 'none'));
    const reach = async (expected) => {
      await waitFor(`the counts ${JSON.stringify(expected)}`, () => counts().length >= expected.length);
      assert.deepEqual(counts(), expected);
    };
    await reach([3]);
    assert.ok(launcher.updates().every((update) => update.uri === uri), JSON.stringify(launcher.updates()));
    page.run("document.title = 'Inbox'");
    await reach([3, 'none']);
    page.run("navigator.setAppBadge(5).then(() => report('set'))");
    await reported('set');
    await reach([3, 'none', 5]);
    page.run("document.title = '(8) Inbox'; report('titled')");
    await reported('titled');

    // The guest's calls do nothing: the next change is the page's own.
    page.run(`addEventListener('message', (event) => event.data === 'tried' && report('guest tried'));
      guest.contentWindow.postMessage('try', '*')`);
    await reported('guest tried');
    assert.ok(foreign.requests.some((r) => r.url === '/report?guest%20has%20undefined'), 'a guest has no setAppBadge');
    page.run("navigator.setAppBadge(-1).catch((error) => report('refused ' + error.name))");
    await reported('refused TypeError');
    page.run("navigator.clearAppBadge().then(() => report('cleared'))");
    await reported('cleared');
    await reach([3, 'none', 5, 'none']);

    // A count given by the page goes with its page; the next page starts from its title.
    page.run('navigator.setAppBadge(4)');
    await reach([3, 'none', 5, 'none', 4]);
    page.run("location.href = '/app/next-page'");
    await reported('ready /app/next-page');
    await reach([3, 'none', 5, 'none', 4, 'none', 2]);
  });
  // The window closed with a count shown: it went with the window.
  const last = launcher.updates().at(-1);
  assert.deepEqual(last, { uri, count: 0, visible: false });
});
