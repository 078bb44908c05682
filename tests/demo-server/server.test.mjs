// The demo's stand-in server: that its application page offers a link of every class, that each
// host answers with its own pages and redirects, that nothing it links to for loading leaves
// this machine, and that the tour walks every link once.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { request } from 'node:http';
import { observe, parseOptions, startDemoServer, steps } from './server.mjs';

const PORT = Number(process.env.ZELK_DEMO_PORT ?? 28101);
let server;

before(async () => {
  server = await startDemoServer({ port: PORT, traceDelayMs: 0, tour: true });
});
after(() => server.stop());

// One request to the server with the given Host header; resolves with status, headers, body.
function get(host, path) {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port: PORT, path, headers: { host } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

const app = `localhost:${PORT}`;

test('the application page has a link of every class, each as its step describes it', async (t) => {
  const { status, body } = await get(app, '/app/');
  assert.equal(status, 200);
  const kinds = {
    'in-window page': (s) => s.href?.startsWith(`http://localhost:${PORT}/app/`) && !s.target && !s.href.includes('redirect'),
    'sign-in host': (s) => s.href === `http://signin.localhost:${PORT}/signin/`,
    'access domain': (s) => new URL(s.href ?? 'x:').hostname.endsWith('.access.localhost'),
    foreign: (s) => s.href?.startsWith(`http://127.0.0.1:${PORT}/`) && !s.target,
    mailto: (s) => s.href?.startsWith('mailto:'),
    tel: (s) => s.href?.startsWith('tel:'),
    sms: (s) => s.href?.startsWith('sms:'),
    file: (s) => s.href?.startsWith('file:'),
    redirect: (s) => s.href?.includes('/redirect/'),
    'target=_blank': (s) => s.target === '_blank',
    'window.open': (s) => s.open !== undefined,
  };
  for (const [kind, matches] of Object.entries(kinds)) {
    await t.test(kind, () => assert.ok(server.steps.some(matches), `a step of kind ${kind}`));
  }
  await t.test('the page offers a download, a notification, a permission request and print', () => {
    assert.match(body, /<a id="download" href="\/app\/files\/zelk-report\.txt">/);
    for (const id of ['notify', 'locate', 'print']) assert.match(body, new RegExp(`<button id="${id}" type="button">`));
  });
  for (const step of server.steps) {
    await t.test(`the page shows ${step.id}`, () => {
      const element = body.match(new RegExp(`<(a|button) id="${step.id}"([^>]*)>`));
      assert.ok(element, `an element with id ${step.id}`);
      if (step.href !== undefined) assert.match(element[2], new RegExp(`href="${step.href.replace(/[.?+]/g, '\\$&')}"`));
      if (step.target) assert.match(element[2], /target="_blank"/);
      if (step.open !== undefined) assert.match(element[2], new RegExp(`data-open="${step.open.replace(/[.?+]/g, '\\$&')}"`));
    });
  }
});

test('every address the window may load, or a browser may open, is on this machine', () => {
  const local = (hostname) => hostname === 'localhost' || hostname.endsWith('.localhost') || hostname === '127.0.0.1';
  for (const step of server.steps) {
    if (step.expect === 'nothing') continue;
    for (const address of [step.href, step.url].filter((a) => a && /^https?:/.test(a))) {
      assert.ok(local(new URL(address).hostname), `${step.id}: ${address}`);
    }
  }
});

test('each host answers with its own pages, redirects and probe', async (t) => {
  const cases = [
    { name: 'the probe', host: app, path: '/cdn-cgi/trace', status: 200, body: /^fl=/ },
    { name: 'another app page', host: app, path: '/app/page2', status: 200, body: /Another page of the app/ },
    { name: 'the sign-in page', host: `signin.localhost:${PORT}`, path: '/signin/', status: 200, body: /Sign in/ },
    { name: 'the access page', host: `team.access.localhost:${PORT}`, path: '/access/', status: 200, body: /Access check/ },
    { name: 'the foreign page', host: `127.0.0.1:${PORT}`, path: '/foreign/landing', status: 200, body: /own browser/ },
    { name: 'redirect to a foreign site', host: app, path: '/app/redirect/foreign', status: 302, location: `http://127.0.0.1:${PORT}/foreign/landing` },
    { name: 'redirect to the access domain', host: app, path: '/app/redirect/signin', status: 302, location: `http://team.access.localhost:${PORT}/access/continue` },
    { name: 'redirect on to sign-in', host: `team.access.localhost:${PORT}`, path: '/access/continue', status: 302, location: `http://signin.localhost:${PORT}/signin/?from=access` },
    { name: 'a download', host: app, path: '/app/files/zelk-report.txt', status: 200, body: /report/,
      disposition: 'attachment; filename="zelk-report.txt"' },
    { name: 'the sign-in page on the app host', host: app, path: '/signin/', status: 404 },
    { name: 'an app page on the foreign host', host: `127.0.0.1:${PORT}`, path: '/app/', status: 404 },
    { name: 'an unknown host', host: `other.localhost:${PORT}`, path: '/app/', status: 404 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const res = await get(c.host, c.path);
      assert.equal(res.status, c.status);
      if (c.body) assert.match(res.body, c.body);
      if (c.location) assert.equal(res.headers.location, c.location);
      if (c.disposition) assert.equal(res.headers['content-disposition'], c.disposition);
    });
  }
});

test('the tour hands out every step once, in order, then ends, once it has begun', async () => {
  const first = get(app, '/tour/next');
  const early = await Promise.race([first.then(() => 'answered'), new Promise((r) => setTimeout(() => r('held'), 300))]);
  assert.equal(early, 'held', 'the first step waits for beginTour');
  server.beginTour();
  const handed = [JSON.parse((await first).body).step];
  for (;;) {
    const { step } = JSON.parse((await get(app, '/tour/next')).body);
    if (!step) break;
    handed.push(step);
    assert.ok(handed.length <= server.steps.length, 'the tour ends');
  }
  assert.deepEqual(handed, server.steps.map((s) => s.id));
  await server.tourDone;
});

test('a step is judged by where it went', async (t) => {
  const list = steps({ port: PORT, signinHost: 'signin.localhost', accessDomain: 'access.localhost', foreignHost: '127.0.0.1' });
  const byId = (id) => list.find((s) => s.id === id);
  const signin = { host: `signin.localhost:${PORT}`, path: '/signin/' };
  const cases = [
    { name: 'arrived in the window', step: 'signin', requests: [{ step: 'signin', ...signin }], opened: [], seen: 'window' },
    { name: 'arrived, but during another step', step: 'signin', requests: [{ step: 'page', ...signin }], opened: [], seen: 'nothing' },
    { name: 'only the first hop of a redirect', step: 'redirect-signin', requests: [{ step: 'redirect-signin', host: `localhost:${PORT}`, path: '/app/redirect/signin' }], opened: [], seen: 'nothing' },
    { name: 'opened outside', step: 'mailto', requests: [], opened: ['mailto:team@zelk.example'], seen: 'outside' },
    { name: 'another address opened', step: 'tel', requests: [], opened: ['tel:+1'], seen: 'nothing' },
    { name: 'refused', step: 'file', requests: [], opened: [], seen: 'nothing' },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.equal(observe(byId(c.step), c.requests, c.opened), c.seen));
  }
});

test('command-line options are read by name, numbers as numbers, and nothing unknown', () => {
  const { options, rest } = parseOptions(['--port', '5000', '--signin-host', 'in.localhost', '--tour', '--shots', '/tmp/x'], { shots: '.' });
  assert.deepEqual(options, { port: 5000, signinHost: 'in.localhost', tour: true });
  assert.deepEqual(rest, { shots: '/tmp/x' });
  assert.throws(() => parseOptions(['--colour', 'red']), /unknown option --colour/);
  assert.throws(() => parseOptions(['--port']), /unknown option --port/);
});
