// Reachability in the real program: the page's own request, the native probe behind it, and
// the offline state that Enter leaves once the server is back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { APP_PORT, e2eEvents, html, screenshot, startServer, text, waitFor, withProgramAlone, x } from './harness.mjs';

test('a server that drops the page\'s request is still reached through the native probe', async () => {
  const server = await startServer(APP_PORT, {
    '/cdn-cgi/trace': (req) => req.socket.destroy(),
    '/app/': html('app'),
  });
  await withProgramAlone(async ({ servers }) => {
    servers.push(server);
    await waitFor('the app', () => server.seen('/app/'), 30000);
    assert.ok(server.seen('/cdn-cgi/trace'));
  });
});

test('no server: the page shows it cannot reach ZELK, and Enter connects once the server is up', async () => {
  await withProgramAlone(async ({ display, id, servers, home }) => {
    // The page's request and then the native probe fail at once; the page then shows it.
    await e2eEvents(home).next('probe answered unreachable');
    if (process.env.ZELK_E2E_SCREENSHOTS) {
      await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, 'offline.png'));
    }
    const server = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': html('app') });
    servers.push(server);
    // Enter starts an attempt only in the offline state, so reaching the app proves it was shown;
    // its automatic retry is 15 s away.
    await x(display, 'xdotool', 'windowactivate', '--sync', id);
    assert.equal(server.requests.length, 0, 'no automatic retry yet');
    await x(display, 'xdotool', 'key', 'Return');
    await waitFor('the app', () => server.seen('/app/'), 10000);
    assert.deepEqual(server.requests.map((r) => r.url), ['/cdn-cgi/trace', '/app/'], 'one attempt, Enter\'s');
  });
});
