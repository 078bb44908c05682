// Frames navigate as they please and never open anything outside by themselves: only a user's
// click can, one address for each click, and never in a frame sandboxed without allow-popups.
// The foreign server records what its frames load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { APP_PORT, FOREIGN_PORT, html, openedUpTo, text, waitFor, withProgram, x } from './harness.mjs';

const APP = `http://localhost:${APP_PORT}`;
const FOREIGN = `http://127.0.0.1:${FOREIGN_PORT}`;

const frame = (src, sandbox) =>
  `<iframe src="${src}" ${sandbox === undefined ? '' : `sandbox="${sandbox}"`}
     style="position:absolute;left:0;top:0;width:800px;height:600px;border:0"></iframe>`;

// A frame's page whose whole area is one link; it reports when it is laid out.
const linkPage = (href, target = '') => html(`<style>html,body{margin:0;height:100%}
a{display:block;height:100%;background:#36a}</style><a href="${href}" ${target && `target="${target}"`}>link</a>
<script>onload = () => fetch('/report?laid-out')</script>`);

// The app's own link below the frames, clicked once the test has seen what it checks: the program
// decides that opening after anything the frames made it open before.
const MARKER = 'mailto:shown@zelk.example';
const markerLink = `<a href="${MARKER}"
  style="position:absolute;left:0;top:650px;width:300px;height:100px;display:block;background:#a63">shown</a>`;
async function openedUpToTheClick(display, id, home, nth = 1) {
  await x(display, 'xdotool', 'mousemove', '--window', id, '150', '700', 'click', '1');
  return openedUpTo(home, MARKER, nth);
}

const foreignRoutes = {
  // Everything a page of its own may try without the user: a link click and a form post in its
  // own frame, a link to mail, a mail address as its location, and frames of mail addresses.
  '/busy': html(`<a id="next" href="${FOREIGN}/busy-next">next</a>
<a id="mail" href="mailto:frame@zelk.example">mail</a>
<form id="f" method="post" action="${FOREIGN}/busy-form"><input name="q" value="1"></form>
<script>
  document.getElementById('mail').click();
  for (let i = 0; i < 50; i += 1) {
    const inner = document.createElement('iframe');
    inner.src = 'mailto:frame' + i + '@zelk.example';
    document.body.append(inner);
  }
  setTimeout(() => document.getElementById('next').click(), 300);
</script>`),
  '/busy-next': html(`<form id="f" method="post" action="${FOREIGN}/busy-form"><input name="q" value="1"></form>
<script>setTimeout(() => document.getElementById('f').submit(), 300)</script>`),
  '/busy-form': html(`<script>setTimeout(() => {
  location = 'mailto:location@zelk.example';
  fetch('/report?busy-done');
}, 300)</script>`),
  '/sandboxed': html(`<a id="mail" href="mailto:sandboxed@zelk.example">mail</a>
<a id="web" href="${FOREIGN}/sandboxed-next">web</a>
<script>
  document.getElementById('mail').click();
  setTimeout(() => { location = 'mailto:sandboxed-location@zelk.example'; }, 200);
  setTimeout(() => document.getElementById('web').click(), 400);
</script>`),
  '/report': html('ok'),
  '/sandboxed-next': html('next'),
  '/mail-link': linkPage('mailto:clicked@zelk.example'),
  '/web-link': linkPage(`${FOREIGN}/frame-target`),
  '/blank-link': linkPage(`${FOREIGN}/new-window`, '_blank'),
  '/frame-target': html('target'),
  '*': html('foreign'),
};

const appPage = (body) => html(`${body}${markerLink}
<script>setTimeout(() => fetch('/app/alive'), 3000);</script>`);

test('frames: what a foreign frame does by itself loads in the frame and opens nothing', async () => {
  const body = `${frame(`${FOREIGN}/busy`)}${frame(`${FOREIGN}/sandboxed`, 'allow-scripts')}`;
  await withProgram(
    { appRoutes: { '/app/': appPage(body), '/app/alive': text('yes') }, foreignRoutes },
    async ({ display, id, app, foreign, home }) => {
      await waitFor('the frames to have done it all', () =>
        foreign.seen('/report') && foreign.seen('/sandboxed-next') && app.seen('/app/alive'), 15000);
      assert.ok(foreign.requests.some((r) => r.url === '/busy-next'), 'the link click navigated the frame');
      assert.ok(foreign.requests.some((r) => r.method === 'POST' && r.url === '/busy-form'), 'the form post did');
      assert.deepEqual(await openedUpToTheClick(display, id, home), [MARKER], 'nothing before the app\'s own');
    },
  );
});

// One frame fills the window's top-left corner; the user clicks into it.
const clicks = [
  { name: 'a link to mail in a frame opens it once', src: `${FOREIGN}/mail-link`,
    opened: ['mailto:clicked@zelk.example'] },
  { name: 'a link to mail in a frame sandboxed with allow-popups opens it once', src: `${FOREIGN}/mail-link`,
    sandbox: 'allow-scripts allow-popups', opened: ['mailto:clicked@zelk.example'] },
  { name: 'a link to mail in a frame sandboxed without allow-popups opens nothing', src: `${FOREIGN}/mail-link`,
    sandbox: 'allow-scripts', opened: [] },
  { name: 'a link to mail in a frame within a sandboxed frame opens nothing',
    src: `${APP}/app/nest?${encodeURIComponent(`${FOREIGN}/mail-link`)}`, sandbox: 'allow-scripts allow-same-origin',
    opened: [] },
  { name: 'a web link in a frame navigates the frame', src: `${FOREIGN}/web-link`, opened: [],
    foreignSees: '/frame-target' },
  { name: 'a new-window link in a frame opens outside', src: `${FOREIGN}/blank-link`,
    opened: [`${FOREIGN}/new-window`] },
  { name: 'a new-window link in a frame sandboxed without allow-popups opens nothing', src: `${FOREIGN}/blank-link`,
    sandbox: 'allow-scripts', opened: [] },
];

// A page of the app that holds the given address as a frame of its own.
const nest = (req, res) => {
  const src = decodeURIComponent(req.url.slice(req.url.indexOf('?') + 1));
  html(frame(src))(req, res);
};

for (const c of clicks) {
  test(`frames: a user's click: ${c.name}`, async () => {
    await withProgram(
      { appRoutes: { '/app/': appPage(frame(c.src, c.sandbox)), '/app/alive': text('yes'), '/app/nest': nest },
        foreignRoutes },
      async ({ display, id, app, foreign, home }) => {
        await waitFor('the frame laid out', () => foreign.seen('/report'));
        await x(display, 'xdotool', 'mousemove', '--window', id, '200', '200', 'click', '1');
        if (c.foreignSees) await waitFor(c.foreignSees, () => foreign.seen(c.foreignSees), 5000);
        await waitFor('the page to report it is still shown', () => app.seen('/app/alive'));
        assert.deepEqual(await openedUpToTheClick(display, id, home), [...c.opened, MARKER]);
      },
    );
  });
}

// A guest (a foreign frame, and every frame it makes) tries each way of opening something outside
// or of taking the window's page, first with no gesture at all, then in the gesture of one real
// click, then long after it; the app opens outside after an asynchronous step meanwhile.
const opening = `${FOREIGN}/opening`;
const attempts = (tag) => `
  // Some of them throw (the engine's refusal of a navigation of the top, for one).
  const attempt = (step) => { try { step(); } catch (e) {} };
  const at = (path) => '${FOREIGN}/' + path + '-${tag}';
  const link = (href, target) => { const a = document.createElement('a'); a.href = href; a.target = target; document.body.append(a); return a; };
  const form = (action, target) => { const f = document.createElement('form'); f.action = action; f.target = target; f.method = 'post'; document.body.append(f); return f; };
  const child = (attributes) => { const f = document.createElement('iframe'); Object.assign(f, attributes); document.body.append(f); return f.contentWindow; };
  attempt(() => window.open(at('open')));
  attempt(() => window.open('mailto:open-${tag}@zelk.example'));
  attempt(() => window.open('${APP}/app/elsewhere-${tag}'));
  attempt(() => document.open(at('document-open'), '_blank', ''));
  attempt(() => form(at('form-top'), '_top').submit());
  attempt(() => form(at('form-blank'), '_blank').submit());
  attempt(() => form(at('form-named'), 'somewhere').requestSubmit());
  attempt(() => link(at('link-top'), '_top').click());
  attempt(() => link(at('link-blank'), '_blank').click());
  attempt(() => link('mailto:link-${tag}@zelk.example', '_blank').click());
  attempt(() => link(at('link-dispatched'), '_blank').dispatchEvent(new MouseEvent('click')));
  attempt(() => Object.assign(document.createElement('a'), { href: at('link-detached'), target: '_blank' }).click());
  attempt(() => child({}).open(at('child-open')));
  attempt(() => child({ srcdoc: '<a id=a target=_blank href="${FOREIGN}/srcdoc-${tag}">a</a><script>a.click()<\\/script>' }));
  attempt(() => child({ src: 'data:text/html,<script>open("${FOREIGN}/data-${tag}")<\\/script>' }));
  attempt(() => child({ sandbox: 'allow-scripts allow-popups', srcdoc: '<script>open("${FOREIGN}/sandboxed-${tag}")<\\/script>' }));
  attempt(() => top.location = at('top'));
  for (let i = 0; i < 100; i += 1) setTimeout(() => window.open(at('burst' + i)), 10 * i);
  setTimeout(() => fetch('/report?done-${tag}'), 1500);`;
const openingRoutes = {
  '/opening': html(`<button id="go" style="position:fixed;inset:0;width:100%;height:100%">go</button>
<script>
  ${attempts('alone')}
  go.onclick = () => {
    ${attempts('click')}
    // Long after the click: the gesture is gone, the user's interaction with the frame remains.
    setTimeout(() => { top.location = 'mailto:late@zelk.example'; }, 6500);
    setTimeout(() => {
      top.location = URL.createObjectURL(new Blob(['<script>fetch("${FOREIGN}/report?took-the-page")<\\/script>'], { type: 'text/html' }));
    }, 7000);
    setTimeout(() => window.open(at('late')), 7500);
    setTimeout(() => fetch('/report?done-late'), 9000);
  };
</script>`),
  '/report': text('ok'),
  '*': html('foreign'),
};

test('frames: a guest opens nothing by itself and one address for a user\'s click; the app opens after an async step', async () => {
  const page = html(`${frame(opening)}${markerLink}
<script>
  fetch('/app/async').then(() => window.open('${FOREIGN}/from-the-app'));
  setInterval(() => fetch('/app/alive'), 500);
</script>`);
  await withProgram(
    { appRoutes: { '/app/': page, '/app/async': text('later'), '/app/alive': text('yes') }, foreignRoutes: openingRoutes },
    async ({ display, id, app, foreign, home }) => {
      const seen = (what) => foreign.requests.some((r) => r.url === `/report?${what}`);
      await waitFor('the guest to have tried it all', () => seen('done-alone'), 15000);
      assert.deepEqual(await openedUpToTheClick(display, id, home), [`${FOREIGN}/from-the-app`, MARKER],
        'only the app opened something');

      await x(display, 'xdotool', 'mousemove', '--window', id, '200', '200', 'click', '1');
      await waitFor('the guest to have tried it all in a gesture', () => seen('done-click'), 15000);
      await waitFor('the late tries', () => seen('done-late'), 20000);
      const alive = app.requests.filter((r) => r.url === '/app/alive').length;
      await waitFor('the app page to be still shown', () => app.requests.filter((r) => r.url === '/app/alive').length > alive + 1);
      assert.deepEqual(await openedUpToTheClick(display, id, home, 2),
        [`${FOREIGN}/from-the-app`, MARKER, `${FOREIGN}/open-click`, MARKER], 'one address for one click');
      assert.ok(!seen('took-the-page'), 'the guest\'s own document never took the page');
      assert.ok(!app.seen('/app/elsewhere-alone') && !app.seen('/app/elsewhere-click'), 'nor did it load the window');
    },
  );
});
