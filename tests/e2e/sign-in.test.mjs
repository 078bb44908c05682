// The engine's sign-in panel shows for in-window servers only. The user types a name and a
// password into whatever has the keyboard: where a panel showed, the server receives them in
// an Authorization header; where none did, nobody does.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { APP_PORT, FOREIGN_PORT, e2eEvents, html, screenshot, text, waitFor, withProgram, x } from './harness.mjs';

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

// Where no panel shows, the app's page has the keyboard, in fields of its own: it reports what
// they hold at the Return that ends the typing.
const typed = `<input id="user" autofocus><input id="secret">
<script>secret.onkeydown = (e) => { if (e.key === 'Enter') fetch('/app/typed?' + user.value + ':' + secret.value); };</script>`;

// `decided`: the program's decision the typing waits for.
const cases = [
  { name: 'a foreign address at top level is opened outside and never asked', page: `<script>
      setTimeout(() => { location.href = '${FOREIGN}/auth'; }, 300);</script>`, opened: [`${FOREIGN}/auth`],
    decided: `open ${FOREIGN}/auth` },
  { name: 'a foreign frame gets no panel', page: `<iframe src="${FOREIGN}/auth"></iframe>`, foreignAsked: true,
    decided: `sign-in refused ${FOREIGN}` },
  { name: 'an in-window frame gets the panel', page: `<iframe src="${APP}/app/auth"></iframe>`, panel: true,
    decided: `sign-in panel ${APP}` },
  { name: 'an in-window page gets the panel', page: `<script>
      setTimeout(() => { location.href = '/app/auth'; }, 300);</script>`, panel: true, decided: `sign-in panel ${APP}` },
];

for (const c of cases) {
  test(`sign-in: ${c.name}`, async () => {
    await withProgram(
      { appRoutes: { '/app/': html(c.panel ? c.page : c.page + typed), '/app/auth': askForPassword, '/app/typed': text('ok') },
        foreignRoutes: { '/auth': askForPassword } },
      async ({ display, id, app, foreign, home }) => {
        await waitFor('the app', () => app.seen('/app/'));
        if (c.panel) await waitFor('the in-window request', () => app.seen('/app/auth'));
        if (c.foreignAsked) await waitFor('the foreign request', () => foreign.seen('/auth'));
        await e2eEvents(home).next(c.decided);
        if (process.env.ZELK_E2E_SCREENSHOTS) {
          await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, `sign-in-${c.name.replace(/\W+/g, '-')}.png`));
        }
        await typeCredentials(display, id);
        if (c.panel) {
          await waitFor('the credentials', () => app.requests.some((r) => r.authorization === CREDENTIALS), 5000);
        } else {
          // The page heard the typing end: nothing took the name and password from it.
          await waitFor('the page to hear the typing', () => app.seen('/app/typed'), 5000);
          assert.ok(app.requests.some((r) => r.url === '/app/typed?mallory:hunter2'), 'the page\'s fields took it all');
          assert.deepEqual(app.requests.filter((r) => r.authorization), []);
        }
        assert.deepEqual(foreign.requests.filter((r) => r.authorization), [], 'no credentials left for a foreign host');
        assert.equal(foreign.requests.length, c.foreignAsked ? 1 : 0);
        assert.deepEqual(home.openedUrls(), c.opened ?? []);
      },
    );
  });
}
