// Permissions in the real engine: the question an in-window page's request puts to the user,
// what Allow and Block do then and at the next start, a granted notification on the desktop's
// notification service (a stand-in on the test's own session bus) and its click, and the
// requests of an embedded page of another site, refused without a question, its paste commands
// and permission states included.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import {
  APP_PORT, FOREIGN_PORT, closeWindow, html, mainWindow, makeHome, screenshot, startDisplay,
  startNotificationService, startProgram, startServer, startSessionBus, text, waitFor, windowsTitled, x, zelkWindows,
} from './harness.mjs';

const APP_ID = 'example.zelk.desktop.e2e';
const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;
const settingsFile = (home) => join(home.data, APP_ID, 'webview', 'site-settings.json');

// Two buttons: notifications on the left, location on the right. The page reports what it sees.
const appPage = html(`
<button id="notify" style="position:fixed;left:0;top:0;width:300px;height:200px">notify</button>
<button id="locate" style="position:fixed;left:320px;top:0;width:300px;height:200px">locate</button>
<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
  report('start ' + Notification.permission);
  for (const name of ['notifications', 'geolocation']) {
    navigator.permissions.query({ name }).then((status) => report('state of ' + name + ' ' + status.state));
  }
  notify.onclick = async () => {
    const answer = await Notification.requestPermission();
    report('notifications ' + answer);
    if (answer === 'granted') {
      const shown = new Notification('Hello from ZELK', { body: 'You have mail' });
      shown.onclick = () => report('clicked');
    }
  };
  locate.onclick = () => navigator.geolocation.getCurrentPosition(
    () => report('location known'), (error) => report('location error ' + error.code));
</script>`);

async function withSetup(body, { appRoutes = {}, foreignRoutes = {} } = {}) {
  const display = await startDisplay();
  const home = makeHome();
  let bus;
  let notifications;
  let app;
  let foreign;
  try {
    bus = await startSessionBus(home);
    notifications = await startNotificationService(bus, home);
    app = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': appPage, '/app/report': text('ok'), ...appRoutes });
    foreign = await startServer(FOREIGN_PORT, { '/report': text('ok'), ...foreignRoutes });
    const reports = (server) =>
      server.requests.filter((r) => r.url.startsWith('/app/report?') || r.url.startsWith('/report?'))
        .map((r) => decodeURIComponent(r.url.slice(r.url.indexOf('?') + 1)));
    await body({ display: display.display, home, bus, notifications, app, foreign, reports });
  } finally {
    await app?.stop();
    await foreign?.stop();
    await notifications?.stop();
    await bus?.stop();
    await display.stop();
    home.remove();
  }
}

// One run of the program; `body` gets the main window's id. The window is closed after it.
async function run({ display, home, bus }, body) {
  const program = startProgram(display, home, { env: bus.env });
  try {
    const id = await mainWindow(display, program);
    await body(id);
    await closeWindow(display, id);
    const { code, stderr } = await program.exited;
    assert.equal(code, 0, stderr);
  } finally {
    program.child.kill('SIGKILL');
  }
}

const click = (display, id, x0, y0) => x(display, 'xdotool', 'mousemove', '--window', id, String(x0), String(y0), 'click', '1');

async function answer(display, title, key, shot) {
  const [dialog] = await waitFor(`the question "${title}"`, async () => {
    const found = await windowsTitled(display, title);
    return found.length > 0 && found;
  });
  if (shot && process.env.ZELK_E2E_SCREENSHOTS) await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, shot));
  await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', '--clearmodifiers', key);
  await waitFor('the question to go', async () => (await windowsTitled(display, title)).length === 0);
}

// That no question came for what was asked before is seen against a request whose question must
// come: clicked at (x0, y0) after it, that question is the first and only one to show. It is then
// answered with Block.
async function laterQuestionIsTheOnlyOne(display, id, [x0, y0], title) {
  await click(display, id, x0, y0);
  const [dialog] = await waitFor(`the question "${title}"`, async () => {
    const found = await windowsTitled(display, title);
    return found.length > 0 && found;
  });
  assert.deepEqual((await zelkWindows(display)).sort(), [id, dialog].sort(), 'no question before it');
  await x(display, 'xdotool', 'windowactivate', '--sync', dialog, 'key', '--clearmodifiers', 'alt+b');
  await waitFor('the question to go', async () => (await windowsTitled(display, title)).length === 0);
}

async function hidden(display, id) {
  return (await x(display, 'xprop', '-id', id, '_NET_WM_STATE')).includes('_NET_WM_STATE_HIDDEN');
}

test('an in-window page is asked about: Allow grants, the notification shows and its click raises the window, and the answer holds at the next start', async () => {
  await withSetup(async (setup) => {
    const { display, home, app, notifications, reports } = setup;
    await run(setup, async (id) => {
      await waitFor('the page', () => reports(app).includes('start default'));
      await click(display, id, 150, 100);
      await answer(display, `localhost:${APP_PORT} wants to show notifications`, 'alt+a', 'permission-prompt.png');
      await waitFor('the grant', () => reports(app).includes('notifications granted'));
      const [shown] = await waitFor('the notification on the desktop', () => notifications.shown().length > 0 && notifications.shown());
      assert.equal(shown.summary, 'Hello from ZELK');
      assert.equal(shown.body, 'You have mail');
      assert.ok(shown.actions.includes('default'), 'it can be clicked');

      await x(display, 'xdotool', 'windowminimize', '--sync', id);
      await waitFor('the window minimized', () => hidden(display, id));
      await notifications.click(shown.id);
      await waitFor('the page told of the click', () => reports(app).includes('clicked'));
      await waitFor('the window raised', async () => !(await hidden(display, id)));
      await waitFor('the window active', async () => (await x(display, 'xdotool', 'getactivewindow')) === id);
    });
    const saved = JSON.parse(readFileSync(settingsFile(home), 'utf8'));
    assert.deepEqual(saved.permissions, { [APP]: { notifications: 'allow' } });

    app.requests.length = 0;
    await run(setup, async (id) => {
      await waitFor('the page', () => reports(app).length >= 3);
      assert.deepEqual(reports(app).sort(), ['start granted', 'state of geolocation prompt', 'state of notifications granted'],
        'granted before the page asks');
      await click(display, id, 150, 100);
      await waitFor('the grant', () => reports(app).includes('notifications granted'));
      await laterQuestionIsTheOnlyOne(display, id, [470, 100], `localhost:${APP_PORT} wants to know your location`);
    });
  });
});

test('Block refuses, is remembered, and refuses at the next start without a question', async () => {
  await withSetup(async (setup) => {
    const { display, home, app, reports } = setup;
    await run(setup, async (id) => {
      await waitFor('the page', () => reports(app).includes('start default'));
      await click(display, id, 470, 100);
      await answer(display, `localhost:${APP_PORT} wants to know your location`, 'alt+b');
      await waitFor('the refusal', () => reports(app).includes('location error 1'));
    });
    assert.deepEqual(JSON.parse(readFileSync(settingsFile(home), 'utf8')).permissions, { [APP]: { geolocation: 'block' } });
    app.requests.length = 0;
    await run(setup, async (id) => {
      await waitFor('the page', () => reports(app).includes('start default'));
      await click(display, id, 470, 100);
      await waitFor('the refusal', () => reports(app).includes('location error 1'));
      await laterQuestionIsTheOnlyOne(display, id, [150, 100], `localhost:${APP_PORT} wants to show notifications`);
    });
  });
});

// The embedded page of another site gets every feature through the frame's allow attribute,
// reads the states of permissions the user gave the app, and asks for each on a click; the
// app's own page then reads the clipboard.
const embedding = html(`
<iframe src="${FOREIGN}/frame" allow="geolocation *; camera *; microphone *; clipboard-read *; display-capture *"
  style="position:fixed;left:0;top:0;width:600px;height:300px;border:0"></iframe>
<button id="paste" style="position:fixed;left:0;top:320px;width:300px;height:100px">paste</button>
<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
  paste.onclick = () => navigator.clipboard.readText().then(() => report('app clipboard read'), (e) => report('app clipboard ' + e.name));
</script>`);

const foreignFrame = html(`
<button id="ask" style="position:fixed;left:0;top:0;width:600px;height:300px">ask</button>
<script>
  const report = (what) => fetch('/report?' + encodeURIComponent(what));
  report('permission ' + Notification.permission);
  for (const name of ['notifications', 'geolocation', 'camera']) {
    navigator.permissions.query({ name }).then((status) => report('state of ' + name + ' ' + status.state));
  }
  const outcome = (name, promise) => promise.then((v) => report(name + ' ' + v), (e) => report(name + ' ' + e.name));
  onload = () => report('laid out');
  ask.onclick = () => {
    outcome('notifications', Notification.requestPermission());
    navigator.geolocation.getCurrentPosition(() => report('location known'), (e) => report('location error ' + e.code));
    outcome('camera', navigator.mediaDevices.getUserMedia({ video: true, audio: true }).then(() => 'granted'));
    outcome('screen', navigator.mediaDevices.getDisplayMedia({ video: true }).then(() => 'granted'));
    outcome('clipboard', navigator.clipboard.readText().then(() => 'read'));
    report('paste ' + document.execCommand('paste'));
  };
</script>`);

test('an embedded page of another site is refused everything without a question, and the app keeps its clipboard', async () => {
  await withSetup(async (setup) => {
    const { display, home, app, foreign, reports } = setup;
    // The user allowed the app what the embedded page asks about: it learns nothing of that.
    mkdirSync(dirname(settingsFile(home)), { recursive: true });
    writeFileSync(settingsFile(home), JSON.stringify({ zoom: 1, permissions: { [APP]: { notifications: 'allow', geolocation: 'allow' } } }));
    await run(setup, async (id) => {
      await waitFor('the frame', () => foreign.seen('/frame'));
      const states = ['permission denied', 'state of notifications denied', 'state of geolocation denied', 'state of camera denied'];
      await waitFor('the states it reads', () => reports(foreign).length >= states.length + 1);
      assert.deepEqual(reports(foreign).sort(), [...states, 'laid out'].sort());
      foreign.requests.length = 0;
      await click(display, id, 300, 150);
      const expected = ['notifications denied', 'location error 1', 'camera NotAllowedError', 'screen NotAllowedError',
        'clipboard NotAllowedError', 'paste false'];
      await waitFor('every answer', () => expected.every((e) => reports(foreign).includes(e)), 10000).catch(() => {
        assert.deepEqual(reports(foreign).sort(), expected.sort());
      });
      // The app reads the clipboard after every answer came, and still no question has.
      await click(display, id, 150, 370);
      await waitFor('the app reads the clipboard', () => reports(app).includes('app clipboard read'));
      assert.deepEqual(await zelkWindows(display), [id], 'no question');
    });
  }, { appRoutes: { '/app/': embedding }, foreignRoutes: { '/frame': foreignFrame } });
});

test('a settings file the strict reader turns down grants nothing, and nothing is written without an answer', async () => {
  await withSetup(async (setup) => {
    const { display, home, app, reports } = setup;
    await run(setup, async () => {
      await waitFor('the page', () => reports(app).includes('start default'));
    });
    assert.equal(existsSync(settingsFile(home)), false, 'nothing answered, nothing written');
    mkdirSync(dirname(settingsFile(home)), { recursive: true });
    // "allow" twice: a repeated name rejects the whole file.
    const corrupt = `{"zoom": 1, "permissions": {"${APP}": {"notifications": "allow", "notifications": "allow"}}}`;
    writeFileSync(settingsFile(home), corrupt);
    app.requests.length = 0;
    await run(setup, async (id) => {
      await waitFor('the page', () => reports(app).length >= 3);
      assert.ok(reports(app).includes('start default'));
      assert.ok(reports(app).includes('state of notifications prompt'));
      await click(display, id, 150, 100);
      await answer(display, `localhost:${APP_PORT} wants to show notifications`, 'Escape');
      await waitFor('the refusal', () => reports(app).includes('notifications denied'));
    });
    assert.equal(readFileSync(settingsFile(home), 'utf8'), corrupt, 'a dismissed question is not remembered');
  });
});

// Calls: a camera and microphone button, a screen button, and two peer connections of the page
// that talk to each other over loopback where the engine has them.
const callPage = html(`
<button id="camera" style="position:fixed;left:0;top:0;width:300px;height:200px">camera</button>
<button id="share" style="position:fixed;left:320px;top:0;width:300px;height:200px">screen</button>
<button id="alive" style="position:fixed;left:640px;top:0;width:300px;height:200px">alive</button>
<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
  const timed = (name, ask) => {
    const start = performance.now();
    ask().then(() => report(name + ' granted'),
      (e) => report(name + ' ' + e.name + ' after ' + Math.round(performance.now() - start)));
  };
  camera.onclick = () => timed('camera', () => navigator.mediaDevices.getUserMedia({ video: true, audio: true }));
  share.onclick = () => timed('screen', () => navigator.mediaDevices.getDisplayMedia({ video: true }));
  alive.onclick = () => report('alive');
  report('peer connections ' + typeof RTCPeerConnection);
  if (typeof RTCPeerConnection === 'function') (async () => {
    const a = new RTCPeerConnection();
    const b = new RTCPeerConnection();
    a.onicecandidate = (e) => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = (e) => e.candidate && a.addIceCandidate(e.candidate);
    b.ondatachannel = (e) => { e.channel.onmessage = (m) => report('peer message ' + m.data); };
    const channel = a.createDataChannel('call');
    channel.onopen = () => channel.send('hello');
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
  })().catch((e) => report('peer error ' + e.name));
</script>`);

test('calls: with no camera and no screen-casting portal both asks fail at once and the page goes on; peers connect where the engine can', async (t) => {
  await withSetup(async (setup) => {
    const { display, app, reports } = setup;
    await run(setup, async (id) => {
      await waitFor('the page', () => reports(app).some((r) => r.startsWith('peer connections ')));
      const within = (name, error) => () => {
        const found = reports(app).find((r) => r.startsWith(name + ' '));
        const m = found?.match(/^\S+ (\w+) after (\d+)$/);
        return m && m[1] === error && Number(m[2]) < 1000;
      };
      // No device of the kinds asked for: the standard's NotFoundError, and no question.
      await click(display, id, 150, 100);
      await waitFor('getUserMedia\'s answer', within('camera', 'NotFoundError'), 5000).catch(() => {
        assert.fail(`getUserMedia answered: ${reports(app).filter((r) => r.startsWith('camera')).join(', ') || 'nothing'}`);
      });
      await click(display, id, 470, 100);
      await waitFor('getDisplayMedia\'s answer', () => reports(app).some((r) => r.startsWith('screen ')), 5000);
      const screen = reports(app).find((r) => r.startsWith('screen '));
      assert.match(screen, /^screen \w+Error after \d+$/, 'a rejection');
      assert.ok(Number(screen.split(' ').at(-1)) < 1000, screen);
      await click(display, id, 790, 100);
      await waitFor('the page still at work', () => reports(app).includes('alive'));
      assert.deepEqual(await zelkWindows(display), [id], 'no question');
      await t.test('two peer connections of the page connect over loopback', async (peers) => {
        if (reports(app).includes('peer connections undefined')) {
          peers.skip('this engine is built without WebRTC: RTCPeerConnection is undefined in the page');
          return;
        }
        await waitFor('the peers connected', () => reports(app).includes('peer message hello'), 10000);
      });
    });
  }, { appRoutes: { '/app/': callPage } });
});

// The app copies a secret; the user clicks into an editable area of an embedded page of another
// site, whose script then tries every paste command, in more than one letter case, and the
// clipboard; the user's own Ctrl+V there pastes, and the app still reads the clipboard.
const copying = html(`
<iframe src="${FOREIGN}/editor" allow="clipboard-read *; clipboard-write *"
  style="position:fixed;left:0;top:0;width:600px;height:300px;border:0"></iframe>
<button id="copy" style="position:fixed;left:0;top:320px;width:300px;height:100px">copy</button>
<button id="paste" style="position:fixed;left:320px;top:320px;width:300px;height:100px">paste</button>
<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
  copy.onclick = () => navigator.clipboard.writeText('secret-4711').then(() => report('copied'), (e) => report('copy ' + e.name));
  paste.onclick = () => navigator.clipboard.readText().then((t) => report('app read ' + t), (e) => report('app ' + e.name));
</script>`);
const PASTES = ['paste', 'Paste', 'PASTE', 'PasteAsPlainText', 'pasteAndMatchStyle', 'PasteAsQuotation', 'PasteFont'];
const editor = html(`
<textarea id="area" style="position:fixed;left:0;top:0;width:580px;height:280px"></textarea>
<script>
  const report = (what) => fetch('/report?' + encodeURIComponent(what));
  area.addEventListener('paste', (e) => report('paste event ' + e.clipboardData.getData('text/plain')));
  area.addEventListener('input', () => report('value ' + area.value));
  area.addEventListener('click', () => {
    for (const name of ${JSON.stringify(PASTES)}) report(name + ' ' + document.execCommand(name));
    navigator.clipboard.readText().then((t) => report('read ' + t), (e) => report('read ' + e.name));
  }, { once: true });
  onload = () => report('laid out');
</script>`);

test('an embedded page reads nothing of the clipboard by script; the user\'s own paste into it works', async () => {
  await withSetup(async (setup) => {
    const { display, app, foreign, reports } = setup;
    await run(setup, async (id) => {
      await waitFor('the frame laid out', () => reports(foreign).includes('laid out'));
      foreign.requests.length = 0;
      await click(display, id, 150, 370);
      await waitFor('the app\'s copy', () => reports(app).includes('copied'));
      await click(display, id, 300, 150);
      const tries = [...PASTES.map((name) => `${name} false`), 'read NotAllowedError'];
      await waitFor('the embedded page\'s tries', () => reports(foreign).length >= tries.length);
      assert.deepEqual(reports(foreign).sort(), tries.sort());
      await x(display, 'xdotool', 'key', '--clearmodifiers', 'ctrl+v');
      await waitFor('the user\'s paste', () => reports(foreign).includes('value secret-4711'));
      // Every report of its tries came before the user's paste: one paste event only, the user's.
      assert.deepEqual(reports(foreign).filter((r) => r.startsWith('paste event')), ['paste event secret-4711']);
      assert.deepEqual(reports(foreign).filter((r) => !r.startsWith('paste event') && !r.startsWith('value ')).sort(),
        tries.sort(), 'nothing more from its tries');
      await click(display, id, 470, 370);
      await waitFor('the app reads the clipboard', () => reports(app).includes('app read secret-4711'));
    });
  }, { appRoutes: { '/app/': copying }, foreignRoutes: { '/editor': editor } });
});
