// Addresses the engine refuses by itself never take the page away: a redirect to file:, to a
// restricted port, to data: or to ftp:, and a top-level about:gpu or about:srcdoc, leave the
// app's page in place with its scripts running. The page counts on a timer and reports the
// count; the count must go on rising from where it was, so the same document kept running
// (a reload would start it again from 1, a frozen or replaced page would stop it) once the
// refused load has ended: the engine ends a main frame's load, failed or not, with its load
// finished; an embedded frame's is refused when the foreign server's redirect reaches it, which
// the ticks that follow come after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { APP_PORT, FOREIGN_PORT, e2eEvents, html, screenshot, text, waitFor, withProgram } from './harness.mjs';

const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

const page = (body, action) => html(`${body}
<script>
  let count = 0;
  setInterval(() => { count += 1; if (count % 4 === 0) fetch('/app/tick?' + count); }, 100);
  setTimeout(() => { ${action} }, 1500);
</script>`);

const redirect = (location) => (req, res) => {
  res.writeHead(302, { location });
  res.end();
};

const appRoutes = {
  '/app/tick': text('ok'),
  '/app/to-file': redirect('file:///etc/hostname'),
  '/app/to-port': redirect('http://127.0.0.1:25/x'),
  '/app/to-data': redirect('data:text/html,<h1>data</h1>'),
  '/app/to-ftp': redirect('ftp://127.0.0.1/x'),
};
const foreignRoutes = { '/to-file': redirect('file:///etc/hostname'), '*': html('foreign') };

const cases = [
  { name: 'a redirect to file:', action: "location.href = '/app/to-file'" },
  { name: 'a redirect to a restricted port', action: "location.href = '/app/to-port'" },
  { name: 'a redirect to data:', action: "location.href = '/app/to-data'" },
  { name: 'a redirect to ftp:', action: "location.href = '/app/to-ftp'" },
  { name: 'a top-level about:gpu', action: "location.href = 'about:gpu'" },
  { name: 'a top-level about:srcdoc', action: "location.href = 'about:srcdoc'" },
  { name: 'window.open of an app address that redirects to file:', action: "window.open('/app/to-file')" },
  { name: 'a foreign frame redirected to file:', action: `document.body.append(Object.assign(
      document.createElement('iframe'), { src: '${FOREIGN}/to-file'}))`,
    frame: '/to-file' },
];

const ticks = (app) =>
  app.requests.filter((r) => r.url.startsWith('/app/tick?')).map((r) => Number(r.url.slice('/app/tick?'.length)));

for (const c of cases) {
  test(`the page stays and keeps running: ${c.name}`, async () => {
    await withProgram(
      { appRoutes: { '/app/': page('<h1>app</h1>', c.action), ...appRoutes }, foreignRoutes },
      async ({ display, app, foreign, home }) => {
        const events = e2eEvents(home);
        await waitFor('the page to count', () => ticks(app).length >= 2);
        if (c.frame) await waitFor('the frame\'s request', () => foreign.seen(c.frame), 10000);
        else await events.next(`loaded ${APP}/app/`, (await events.next(`loaded ${APP}/app/`)) + 1);
        const before = ticks(app).length;
        await waitFor('the count to go on', () => ticks(app).length >= before + 3, 5000);
        if (process.env.ZELK_E2E_SCREENSHOTS) {
          await screenshot(display, join(process.env.ZELK_E2E_SCREENSHOTS, `refusal-${c.name.replace(/\W+/g, '-')}.png`));
        }
        const counted = ticks(app);
        assert.deepEqual(counted, [...counted].sort((a, b) => a - b), 'one count, never started again');
        assert.deepEqual(home.openedUrls(), []);
        assert.deepEqual(events.lines().filter((l) => /^(page ended:|open )/.test(l)), [], 'no page ended, nothing opened');
      },
    );
  });
}
