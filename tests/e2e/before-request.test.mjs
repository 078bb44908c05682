// The main frame's navigation rule holds before any request leaves the window: for every way a
// top-level navigation starts, and for every redirect hop, a foreign address is opened outside
// once (the first foreign address of a chain) and never requested in the window, where it would
// spend one-time codes with the app's cookies and referrer. Both servers record every request.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_PORT, FOREIGN_PORT, e2eEvents, html, openedUpTo, text, waitFor, withProgram, x } from './harness.mjs';

const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

// Every app page reports that it is the one shown by asking for /app/alive once it has loaded
// and its action had time to run, and then opens a mail address: the program decides that after
// anything its action made it open.
const MARKER = 'mailto:shown@zelk.example';
const alive = (path) => `fetch('/app/alive?' + ${path}).then(() => { location.href = '${MARKER}'; })`;
const page = (body, action = '') => html(`${body}
<script>
  setTimeout(() => { ${action} }, 300);
  setTimeout(() => { ${alive('encodeURIComponent(location.pathname)')}; }, 2000);
</script>`);

const redirect = (status, location) => (req, res) => {
  res.writeHead(status, { location });
  res.end();
};

const appRoutes = {
  '/app/alive': text('yes'),
  '/app/meta': page(`<meta http-equiv="refresh" content="0; url=${FOREIGN}/meta?once=m1">`),
  '/app/refresh-header': (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html', refresh: `0; url=${FOREIGN}/refreshed?once=r1` });
    res.end(`<!doctype html><script>setTimeout(() => { ${alive("'refresh'")}; }, 2000)</script>`);
  },
  '/app/302': redirect(302, `${FOREIGN}/landing?code=abc`),
  '/app/307': redirect(307, `${FOREIGN}/landing307?code=abc`),
  '/app/301': redirect(301, `${FOREIGN}/landing301?code=abc`),
  '/app/hop1': redirect(302, `${APP}/app/hop2`),
  '/app/hop2': redirect(307, `${FOREIGN}/hop3?code=first`),
  '/app/out-and-back': redirect(302, `${FOREIGN}/bounce?code=abc`),
  '/app/post-redirect': redirect(307, `${FOREIGN}/took-post`),
  '/app/reloaded': (() => {
    let served = 0;
    return (req, res) => {
      served += 1;
      if (served === 1) return page('<p>once</p>', 'location.reload()')(req, res);
      return redirect(302, `${FOREIGN}/after-reload?code=abc`)(req, res);
    };
  })(),
};

// What a foreign server would do next if it were asked: send the window on.
const foreignRoutes = {
  '/hop3': redirect(302, `${FOREIGN}/hop4`),
  '/bounce': redirect(302, `${APP}/app/back-home`),
  '*': html('foreign'),
};

const form = (method, action) =>
  `<form id="f" method="${method}" action="${action}"><input name="q" value="secret"></form>`;

const cases = [
  { name: 'a script location change', action: `location.href = '${FOREIGN}/script-target?once=token123'`,
    opened: `${FOREIGN}/script-target?once=token123` },
  { name: 'location.replace', action: `location.replace('${FOREIGN}/replaced?once=t2')`, opened: `${FOREIGN}/replaced?once=t2` },
  { name: 'a form GET', body: form('get', `${FOREIGN}/search`), action: 'f.submit()', opened: `${FOREIGN}/search?q=secret` },
  { name: 'a form POST', body: form('post', `${FOREIGN}/form`), action: 'f.submit()', opened: `${FOREIGN}/form` },
  { name: 'a form POST redirected with 307', body: form('post', `${APP}/app/post-redirect`), action: 'f.submit()',
    opened: `${FOREIGN}/took-post`, alive: '/app/' },
  { name: 'a synthetic link click', body: `<a id="l" href="${FOREIGN}/clicked?once=c1">x</a>`, action: 'l.click()',
    opened: `${FOREIGN}/clicked?once=c1` },
  { name: 'a meta refresh', action: "location.href = '/app/meta'", opened: `${FOREIGN}/meta?once=m1`, alive: '/app/meta' },
  { name: 'a Refresh header', action: "location.href = '/app/refresh-header'", opened: `${FOREIGN}/refreshed?once=r1`,
    alive: 'refresh' },
  { name: 'a 302 redirect', action: "location.href = '/app/302'", opened: `${FOREIGN}/landing?code=abc` },
  { name: 'a 307 redirect', action: "location.href = '/app/307'", opened: `${FOREIGN}/landing307?code=abc` },
  { name: 'a 301 redirect', action: "location.href = '/app/301'", opened: `${FOREIGN}/landing301?code=abc` },
  { name: 'a chain of hops, in-window first', action: "location.href = '/app/hop1'", opened: `${FOREIGN}/hop3?code=first` },
  { name: 'a chain from in-window to foreign and back', action: "location.href = '/app/out-and-back'",
    opened: `${FOREIGN}/bounce?code=abc` },
  { name: 'a reload answered with a redirect', action: "location.href = '/app/reloaded'",
    opened: `${FOREIGN}/after-reload?code=abc`, alive: '/app/reloaded' },
  { name: 'an address that is neither in-window nor external', action: "location.href = 'foo:bar'", opened: null },
];

for (const c of cases) {
  test(`before the request: ${c.name}`, async () => {
    await withProgram(
      { appRoutes: { '/app/': page(c.body ?? '', c.action), ...appRoutes }, foreignRoutes },
      async ({ app, foreign, home }) => {
        const alive = c.alive ?? '/app/';
        await waitFor(`the page ${alive} to report it is still shown`, () =>
          app.requests.some((r) => r.url === `/app/alive?${encodeURIComponent(alive)}` || r.url === `/app/alive?${alive}`));
        assert.deepEqual(await openedUpTo(home, MARKER), [...(c.opened ? [c.opened] : []), MARKER]);
        assert.deepEqual(foreign.requests, [], 'the foreign server was never asked');
      },
    );
  });
}

test('before the request: a user\'s click on a foreign link opens it once and requests nothing', async () => {
  const body = `<style>a{display:block;height:100vh;background:#2a6}</style><a href="${FOREIGN}/by-hand?once=u1">go</a>`;
  await withProgram(
    { appRoutes: { '/app/': page(body), ...appRoutes }, foreignRoutes },
    async ({ display, app, foreign, home, id }) => {
      await e2eEvents(home).next(`loaded ${APP}/app/`);
      await x(display, 'xdotool', 'mousemove', '--window', id, '300', '300', 'click', '1');
      await waitFor('the page to report it is still shown', () => app.seen('/app/alive'));
      assert.deepEqual(await openedUpTo(home, MARKER), [`${FOREIGN}/by-hand?once=u1`, MARKER]);
      assert.deepEqual(foreign.requests, []);
    },
  );
});
