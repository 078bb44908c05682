// The engine's sign-in panel shows for in-window servers only. The user types a name and a
// password into whatever has the keyboard: where a panel showed, the server receives them in
// an Authorization header; where none did, nobody does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { APP_PORT, FOREIGN_PORT, html, screenshot, sleep, text, waitFor, withProgram, x } from './harness.mjs';

const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

const askForPassword = (req, res) => {
  res.writeHead(401, { 'www-authenticate': 'Basic realm="Please sign in to ZELK"', 'content-type': 'text/plain' });
  res.end('who are you?');
};
const CREDENTIALS = `Basic ${Buffer.from('mallory:hunter2').toString('base64')}`;

async function typeCredentials(display, id) {
  await x(display, 'xdotool', 'windowactivate', '--sync', id);
  await x(display, 'xdotool', 'type', '--delay', '30', 'mallory');
  await x(display, 'xdotool', 'key', 'Tab');
  await x(display, 'xdotool', 'type', '--delay', '30', 'hunter2');
  await x(display, 'xdotool', 'key', 'Return');
}

const cases = [
  { name: 'a foreign address at top level is opened outside and never asked', page: `<script>
      setTimeout(() => { location.href = '${FOREIGN}/auth'; }, 300);</script>`, opened: [`${FOREIGN}/auth`] },
  { name: 'a foreign frame gets no panel', page: `<iframe src="${FOREIGN}/auth"></iframe>`, foreignAsked: true },
  { name: 'an in-window frame gets the panel', page: `<iframe src="${APP}/app/auth"></iframe>`, panel: true },
  { name: 'an in-window page gets the panel', page: `<script>
      setTimeout(() => { location.href = '/app/auth'; }, 300);</script>`, panel: true },
];

for (const c of cases) {
  test(`sign-in: ${c.name}`, async () => {
    await withProgram(
      { appRoutes: { '/app/': html(c.page), '/app/auth': askForPassword },
        foreignRoutes: { '/auth': askForPassword } },
      async ({ display, id, app, foreign, home }) => {
        await waitFor('the app', () => app.seen('/app/'));
        if (c.panel) await waitFor('the in-window request', () => app.seen('/app/auth'));
        if (c.foreignAsked) await waitFor('the foreign request', () => foreign.seen('/auth'));
        await sleep(1500);
        if (process.env.ZELK_E2E_SCREENSHOTS) {
          await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, `sign-in-${c.name.replace(/\W+/g, '-')}.png`));
        }
        await typeCredentials(display, id);
        if (c.panel) {
          await waitFor('the credentials', () => app.requests.some((r) => r.authorization === CREDENTIALS), 5000);
        } else {
          await sleep(1500);
          assert.deepEqual(app.requests.filter((r) => r.authorization), []);
        }
        assert.deepEqual(foreign.requests.filter((r) => r.authorization), [], 'no credentials left for a foreign host');
        assert.equal(foreign.requests.length, c.foreignAsked ? 1 : 0);
        assert.deepEqual(home.openedUrls(), c.opened ?? []);
      },
    );
  });
}
