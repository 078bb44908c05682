// Back on line at once: when the machine wakes (the login manager's PrepareForSleep(false)) or a
// network becomes available (the network manager's state), a window on the offline page checks
// the server again without waiting for its own 15 s retry, at most once a second and never
// while a check runs; a window showing the app does nothing, unless its last load failed and the
// machine woke. The login manager and the network manager are stand-ins on a system bus of the
// test's own; without a network manager the kernel's routes tell the network's return (in a
// network namespace of the test's own); without a system bus the program runs as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  APP_PORT, closeWindow, e2eEvents, mainWindow, makeHome, sleep, startDisplay, startProgram, startServer,
  startSystemBus, startSystemServices, text, waitFor, x,
} from './harness.mjs';

// The app page asks for /tick every 300 ms; the whole page is one link to /app/broken.
const appPage = (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!doctype html><html><head><meta charset="utf-8"><title>app</title>
<style>html,body{margin:0;height:100%}a{display:block;height:100%;background:#2a6}</style></head>
<body><a href="/app/broken">broken</a>
<script>setInterval(() => fetch('/tick', { cache: 'no-store' }).catch(() => {}), 300);</script></body></html>`);
};
const exec = promisify(execFile);
const ROUTE_SCENARIO = fileURLToPath(new URL('./wake-route.mjs', import.meta.url));
const count = (server, path) => server.requests.filter((r) => r.url.split('?')[0] === path).length;

// The rule lets one check through a second: a wait of this long lets the next event's through.
const CHECK_INTERVAL = 1100;

// Every event given so far has been heard once the program tells of a PrepareForSleep(true) sent
// after them (by the same sender, so the bus keeps their order); answers that line's index.
async function heardAll(services, events, from) {
  await services.send('sleep');
  return events.next('system event going to sleep', from);
}

// The lines of the program's answers to system events from `from` on (up to `to`).
const answers = (events, from, to) => events.lines().slice(from, to).filter((l) => /^system event (resumed|network):/.test(l));

async function waitForTicks(server, what) {
  const before = count(server, '/tick');
  await waitFor(what, () => count(server, '/tick') >= before + 3, 10000);
}

// Sends `commands` in turn, `gap` ms apart (the burst's own pace), and answers how many checks
// (requests for /cdn-cgi/trace) they brought and how long the burst lasted. Each check the rule
// let through ends with the offline page loaded again, where it waits: once every event was
// heard, the last check has been asked for when the page after it has loaded.
async function burst(server, services, events, commands, gap) {
  const before = count(server, '/cdn-cgi/trace');
  const from = events.lines().length;
  const started = Date.now();
  for (const command of commands) {
    await services.send(command);
    await sleep(gap);
  }
  const lasted = Date.now() - started;
  const heard = await heardAll(services, events, from);
  const lastRetry = events.lines().slice(0, heard).findLastIndex((l, i) => i >= from && l.endsWith(': retry'));
  if (lastRetry >= 0) await events.next('loaded about:blank', lastRetry);
  return { checks: count(server, '/cdn-cgi/trace') - before, lasted };
}

// The program on a display of its own. `system`: "services" (the stand-ins on a bus of the
// test's own), "bus" (that bus, with nobody on it) or "none" (no system bus at all); `routes`: a
// server for the app started before the program. Answers what the program wrote to stderr.
async function withSystem({ system, routes }, body) {
  const display = await startDisplay();
  const home = makeHome();
  let bus;
  let services;
  let program;
  const servers = [];
  try {
    if (routes) servers.push(await startServer(APP_PORT, routes));
    if (system !== 'none') bus = await startSystemBus(home);
    if (system === 'services') services = await startSystemServices(bus);
    const env = bus ? { ...bus.env, GIO_USE_NETWORK_MONITOR: 'networkmanager' }
      : { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${home.root}/no-system-bus` };
    program = startProgram(display.display, home, { env });
    const id = await mainWindow(display.display, program);
    await body({ display: display.display, id, services, servers, program, events: e2eEvents(home) });
    await closeWindow(display.display, id);
    const { code, stderr } = await program.exited;
    assert.equal(code, 0, stderr);
    return stderr;
  } finally {
    program?.child.kill('SIGKILL');
    for (const server of servers) await server.stop();
    await services?.stop();
    await bus?.stop();
    await display.stop();
    home.remove();
  }
}

test('a wake or a returning network checks again at once, a burst once a second, never during a check',
  async () => {
    await withSystem({ system: 'services' }, async ({ display, id, services, servers, events }) => {
      // The server is away at the start: the offline page's first attempt fails at once.
      await events.next('probe answered unreachable');
      // `break`: every request is cut off; `hold`: the checks wait for the test; `up`: served.
      let mode = 'break';
      let brokenPage = true;
      const held = [];
      const server = await startServer(APP_PORT, {
        '/cdn-cgi/trace': (req, res) => {
          if (mode === 'break') res.socket.destroy();
          else if (mode === 'hold') held.push(res);
          else text('ok')(req, res);
        },
        '/app/': (req, res) => (mode === 'break' ? res.socket.destroy() : appPage(req, res)),
        // Not HTTP at all: the engine shows its own error page for it.
        '/app/broken': (req, res) => (brokenPage ? res.socket.end('garbage\r\n\r\n') : appPage(req, res)),
        '/tick': text('tick'),
      });
      servers.push(server);

      // A PrepareForSleep(false) that does not come from the login manager is not a wake: the
      // real one after it is the only one heard, and its check the only one.
      await services.send('spoof');
      const woke = Date.now();
      await services.send('resume');
      await waitFor('the app after the wake', () => count(server, '/app/') > 0, 5000, 10);
      const took = Date.now() - woke;
      assert.ok(took < 2000, `the app was asked for ${took} ms after the wake`);
      assert.deepEqual(answers(events, 0), ['system event resumed: retry'], 'a spoofed wake was not heard');
      assert.ok(count(server, '/cdn-cgi/trace') >= 1);
      // Every answer is cut off: after the third lost connection in a minute the offline page
      // waits for Retry (or for the next event).
      await waitFor('the third lost connection', () => count(server, '/app/') >= 3, 20000);
      await events.next('loaded about:blank', await events.next(/^load failed .*: offline page, waiting$/));

      // Fifty wakes in about a second, then a network flapping up and down; each burst starts
      // once the check before it no longer holds its first event back.
      await sleep(CHECK_INTERVAL);
      const wakes = await burst(server, services, events, Array(50).fill('resume'), 20);
      assert.ok(wakes.checks >= 1 && wakes.checks <= Math.floor(wakes.lasted / 1000) + 1,
        `${wakes.checks} checks for 50 wakes in ${wakes.lasted} ms`);
      await sleep(CHECK_INTERVAL);
      const flaps = await burst(server, services, events, Array(25).fill(['network down', 'network up']).flat(), 20);
      assert.ok(flaps.checks >= 1 && flaps.checks <= Math.floor(flaps.lasted / 1000) + 1,
        `${flaps.checks} checks for 25 flaps in ${flaps.lasted} ms`);

      // While a check runs (the server holds its answer), no event starts another: events come
      // until the rule has let two of them through to the page, whose own check is still running.
      mode = 'hold';
      await sleep(CHECK_INTERVAL);
      const before = count(server, '/cdn-cgi/trace');
      const holding = events.lines().length;
      await services.send('resume');
      await waitFor('the held check', () => held.length === 1, 5000);
      for (let i = 0; answers(events, holding).filter((l) => l.endsWith(': retry')).length < 3; i++) {
        assert.ok(i < 500, 'the rule let events through while a check ran');
        await services.send(i % 2 ? 'resume' : 'network down');
        if (i % 2 === 0) await services.send('network up');
        await heardAll(services, events, holding);
      }
      assert.equal(held.length, 1, 'one check while the first ran');
      mode = 'up';
      text('ok')(null, held.pop());
      await waitForTicks(server, 'the app after the held check');
      assert.equal(count(server, '/cdn-cgi/trace'), before + 1, 'the checks let through started none');

      // The app shown: neither a wake nor a network that returns asks anything of it, though the
      // rule would let a check through by now.
      const checks = count(server, '/cdn-cgi/trace');
      const loads = count(server, '/app/');
      await sleep(CHECK_INTERVAL);
      const shown = events.lines().length;
      await services.send('resume');
      await services.send('network down');
      await services.send('network up');
      const heard = await heardAll(services, events, shown);
      const told = answers(events, shown, heard);
      assert.ok(told.includes('system event resumed: none') && told.includes('system event network: none') &&
        told.every((l) => l.endsWith(': none')), told.join(', '));
      await waitForTicks(server, 'ticks after the events');
      assert.equal(count(server, '/cdn-cgi/trace'), checks, 'no check from the app');
      assert.equal(count(server, '/app/'), loads, 'the app was not loaded again');

      // A load the engine shows its error page for: a network that returns does nothing, a wake
      // goes back to that address through the offline page's check.
      await x(display, 'xdotool', 'mousemove', '--window', id, '400', '300', 'click', '1');
      await waitFor('the broken page asked for', () => count(server, '/app/broken') === 1, 10000);
      const failed = await events.next(/^load failed .*\/app\/broken: keep$/);  // the engine's error page
      await services.send('network down');
      await services.send('network up');
      const heardNetwork = await heardAll(services, events, failed);
      const toldNetwork = answers(events, failed, heardNetwork);
      assert.ok(toldNetwork.length > 0 && toldNetwork.every((l) => l === 'system event network: none'), toldNetwork.join(', '));
      assert.equal(count(server, '/cdn-cgi/trace'), checks, 'no check for a returning network');
      brokenPage = false;
      const woken = Date.now();
      await services.send('resume');
      await waitFor('the failed address again', () => count(server, '/app/broken') === 2, 5000, 10);
      const again = Date.now() - woken;
      assert.ok(again < 2000, `the failed address was asked for ${again} ms after the wake`);
      assert.equal(count(server, '/cdn-cgi/trace'), checks + 1, 'through the offline page');
      await waitForTicks(server, 'the page at the failed address');
    });
  });

test('without a network manager, a default route that appears is a network that returns', async (t) => {
  try {
    await exec('unshare', ['-n', 'true']);
  } catch {
    t.skip('a network namespace of its own needs root');
    return;
  }
  const { stdout } = await exec('unshare', ['-n', 'sh', '-c', `ip link set lo up && exec node ${ROUTE_SCENARIO}`], {
    env: process.env,
    timeout: 120000,
  });
  const result = JSON.parse(stdout.trim().split('\n').pop());
  assert.deepEqual(result.before, [], 'no check before the route');
  assert.deepEqual(result.answersBefore, [], 'no event before the route');
  // The check was the route's: the first event the program answered came before it.
  assert.deepEqual(result.answersAtCheck?.slice(0, 1), ['system event network: retry']);
  assert.deepEqual(result.after, ['/cdn-cgi/trace', '/app/']);
  assert.ok(result.took < 2000, `the app was asked for ${result.took} ms after the route`);
  assert.equal(result.code, 0, result.stderr);
});

for (const { name, system } of [
  { name: 'no system bus', system: 'none' },
  { name: 'a system bus without the login and network managers', system: 'bus' },
]) {
  test(`with ${name} the program starts, shows the app and ends as before, and says nothing`, async () => {
    const routes = { '/cdn-cgi/trace': text('ok'), '/app/': appPage, '/tick': text('tick') };
    const stderr = await withSystem({ system, routes }, async ({ servers }) => {
      await waitForTicks(servers[0], 'the app');
    });
    assert.equal(stderr, '');
  });
}
