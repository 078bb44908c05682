// The window recovers by itself: a navigation that lost its connection to the server shows the
// offline page, which goes back to that address once the server answers; a page process that
// ends is replaced, and one that keeps ending leaves the offline page waiting for the user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { basename, join } from 'node:path';
import { APP_PORT, e2eEvents, screenshot, startServer, text, waitFor, withProgramAlone, x } from './harness.mjs';

// The app page asks for /tick every 300 ms; the whole page is one link to /app/next.
const appPage = (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!doctype html><html><head><meta charset="utf-8"><title>app</title>
<style>html,body{margin:0;height:100%}a{display:block;height:100%;background:#2a6}</style></head>
<body><a id="next" href="/app/next?from=app">next</a>
<script>setInterval(() => fetch('/tick', { cache: 'no-store' }).catch(() => {}), 300);</script></body></html>`);
};
const routes = { '/cdn-cgi/trace': text('ok'), '/app/': appPage, '/app/next': appPage, '/tick': text('tick') };
const count = (server, path) => server.requests.filter((r) => r.url.split('?')[0] === path).length;

async function appServer(servers) {
  const server = await startServer(APP_PORT, routes);
  servers.push(server);
  return server;
}

function shot(display, name) {
  if (process.env.ZELK_E2E_SCREENSHOTS) return screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, name));
  return null;
}

// The engine's page processes in the program's own process tree.
function webProcesses(root) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      if ((names.get(child) ?? '').startsWith('WebKitWebProces')) found.push(child);
      walk(child);
    }
  };
  walk(root);
  return found;
}

async function killPage(program) {
  const pids = webProcesses(program.child.pid);
  assert.ok(pids.length > 0, 'the program has a web process');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
}

async function waitForTicks(server, what, timeoutMs = 10000) {
  const before = count(server, '/tick');
  await waitFor(what, () => count(server, '/tick') >= before + 3, timeoutMs);
}

// The server starts once the window shows, so the offline page may have found none yet and
// asks again only after its 15 s.
const waitForAppPage = (server) => waitForTicks(server, 'the app page', 30000);

for (const { name, file, resume } of [
  { name: 'the automatic retry', file: 'connection-lost.png', resume: async () => {} },
  { name: 'Enter on Retry', file: 'connection-lost-enter.png', resume: async ({ display, id }) => {
    await x(display, 'xdotool', 'windowactivate', '--sync', id);
    await x(display, 'xdotool', 'key', 'Return');
  } },
]) {
  test(`a navigation that finds the server gone shows the offline page, and ${name} returns to its address`,
    async () => {
      await withProgramAlone(async ({ display, id, servers, home }) => {
        const events = e2eEvents(home);
        const first = await appServer(servers);
        await waitForAppPage(first);
        await first.stop();
        servers.length = 0;
        // A click on the page's link: the navigation is refused by the closed port, and the
        // offline page's own first attempt fails at once.
        await x(display, 'xdotool', 'mousemove', '--window', id, '400', '300', 'click', '1');
        const failed = await events.next(/^load failed http:\/\/[^ ]*\/app\/next\?from=app: offline page$/);
        await events.next('probe answered unreachable', failed);
        await shot(display, file);
        const second = await appServer(servers);
        const started = Date.now();
        await resume({ display, id });
        await waitFor('the failed address', () => second.requests.some((r) => r.url === '/app/next?from=app'), 17000);
        const waited = Date.now() - started;
        assert.ok(second.seen('/cdn-cgi/trace'), 'the offline page asked first');
        assert.equal(count(second, '/app/'), 0, 'not the start page');
        if (name.startsWith('Enter')) assert.ok(waited < 5000, `Enter went back at once (${waited} ms)`);
        await waitForTicks(second, 'the page at the failed address');
      });
    });
}

test('a link to a download that finds the server gone downloads once the server is back, and the app returns',
  async () => {
    await withProgramAlone(async ({ display, id, servers, home }) => {
      const events = e2eEvents(home);
      const downloadPage = (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        res.end(`<!doctype html><html><head><meta charset="utf-8"><title>app</title>
<style>html,body{margin:0;height:100%}a{display:block;height:100%;background:#2a6}</style></head>
<body><a href="/app/report.csv">report</a>
<script>setInterval(() => fetch('/tick', { cache: 'no-store' }).catch(() => {}), 300);</script></body></html>`);
      };
      const report = (req, res) => {
        res.writeHead(200, { 'content-type': 'text/csv', 'content-disposition': 'attachment; filename="report.csv"' });
        res.end('a,b\n');
      };
      const downloadRoutes = { ...routes, '/app/': downloadPage, '/app/report.csv': report };
      const first = await startServer(APP_PORT, downloadRoutes);
      servers.push(first);
      await waitForAppPage(first);
      await first.stop();
      servers.length = 0;
      await x(display, 'xdotool', 'mousemove', '--window', id, '400', '300', 'click', '1');
      // The offline page's own first attempt fails at once.
      await events.next('probe answered unreachable', await events.next(/^load failed .*: offline page$/));
      const second = await startServer(APP_PORT, downloadRoutes);
      servers.push(second);
      await x(display, 'xdotool', 'windowactivate', '--sync', id);
      await x(display, 'xdotool', 'key', 'Return');
      await waitFor('the download', () => second.seen('/app/report.csv'), 10000);
      // The link's address went on as a download: the window must not stay on the offline page.
      await waitFor('the app page again', () => second.seen('/app/'), 10000);
      await waitForTicks(second, 'the app page');
      const saved = () => readdirSync(home.home, { recursive: true }).filter((f) => basename(f) === 'report.csv');
      await waitFor('the downloaded file', () => saved().length === 1, 10000);
      assert.equal(readFileSync(join(home.home, saved()[0]), 'utf8'), 'a,b\n');
    });
  });

test('a page whose process is killed is loaded again and its ticks resume', async () => {
  await withProgramAlone(async ({ servers, program }) => {
    const server = await appServer(servers);
    await waitForAppPage(server);
    const loads = count(server, '/app/');
    await killPage(program);
    await waitFor('the page loaded again', () => count(server, '/app/') > loads, 10000);
    await waitForTicks(server, 'ticks after the reload');
  });
});

test('a page killed three times in a minute leaves the offline page waiting, and Retry brings the app back',
  async () => {
    await withProgramAlone(async ({ display, id, servers, program, home }) => {
      const events = e2eEvents(home);
      const server = await appServer(servers);
      await waitForAppPage(server);
      for (let end = 1; end <= 2; end++) {
        const loads = count(server, '/app/');
        await killPage(program);
        await waitFor(`the reload after end ${end}`, () => count(server, '/app/') > loads, 10000);
        await waitForTicks(server, `ticks after end ${end}`);
      }
      const probes = count(server, '/cdn-cgi/trace');
      const loads = count(server, '/app/');
      const mark = events.lines().length;
      await killPage(program);
      // Its script has run once the offline page has loaded: a check it started would be asked
      // for by then, and the later check of Retry is the first.
      await events.next('loaded about:blank', await events.next('page ended: offline page, waiting', mark));
      await shot(display, 'page-ended-three-times.png');
      assert.equal(count(server, '/app/'), loads, 'no reload after the third end');
      assert.equal(count(server, '/cdn-cgi/trace'), probes, 'the offline page waits');
      await x(display, 'xdotool', 'windowactivate', '--sync', id);
      await x(display, 'xdotool', 'key', 'Return');
      await waitFor('the app after Retry', () => count(server, '/app/') > loads, 5000);
      await waitForTicks(server, 'ticks after Retry');
      assert.equal(count(server, '/cdn-cgi/trace'), probes + 1, 'one check, Retry\'s');
      assert.equal(count(server, '/app/'), loads + 1);
      // The success started the count again: the next end is a plain reload.
      const again = count(server, '/app/');
      await killPage(program);
      await waitFor('a reload after the count started again', () => count(server, '/app/') > again, 10000);
    });
  });

test('a server that breaks off its answers is asked three times, then the offline page waits', async () => {
  await withProgramAlone(async ({ display, id, servers, home }) => {
    const events = e2eEvents(home);
    // The page's first bytes arrive, so the engine commits it; then the connection drops.
    const brokenOff = (req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-length': '100000' });
      res.write(`<!doctype html><html><body>${'x'.repeat(2000)}`);
      setTimeout(() => res.socket.destroy(), 50);
    };
    const server = await startServer(APP_PORT, { ...routes, '/app/next': brokenOff });
    servers.push(server);
    await waitForAppPage(server);
    await x(display, 'xdotool', 'mousemove', '--window', id, '400', '300', 'click', '1');
    await waitFor('three attempts', () => count(server, '/app/next') >= 3, 10000);
    // The offline page's script has run once it has loaded: it waits (its own retry is 15 s
    // away), and the next attempt is the one Retry asks for.
    const waiting = await events.next(/^load failed .*\/app\/next\?from=app: offline page, waiting$/);
    await events.next('loaded about:blank', waiting);
    const probes = count(server, '/cdn-cgi/trace');
    assert.equal(count(server, '/app/next'), 3, 'the offline page waits after the third attempt');
    await x(display, 'xdotool', 'windowactivate', '--sync', id);
    await x(display, 'xdotool', 'key', 'Return');
    await waitFor('the attempt of Retry', () => count(server, '/app/next') === 4, 10000);
    await events.next(/^load failed .*: offline page, waiting$/, waiting + 1);
    assert.equal(count(server, '/cdn-cgi/trace'), probes + 1, 'one check, Retry\'s');
    assert.equal(count(server, '/app/next'), 4);
  });
});
