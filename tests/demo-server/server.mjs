// A small local stand-in for the ZELK server, for the demo. One HTTP port answers for four
// hosts, told apart by the Host header, all on this machine:
//   localhost            the application host: /app/ (a page with a link of every class),
//                        /cdn-cgi/trace (what the offline page asks), and two redirects
//   signin.localhost     the sign-in host: /signin/
//   *.access.localhost   under the access domain: /access/, and a redirect on to sign-in
//   127.0.0.1            a foreign site, which only the user's own browser should ever show
// The web engine and browsers resolve *.localhost to the loopback address themselves.
//
// With `tour` on, the application page walks through its own links one by one (asking
// /tour/next which one, which is answered once the caller has called beginTour), and every
// page in the window returns to the application after a moment, so that a headless run can
// see where each link went.
import { createServer } from 'node:http';
import { pathToFileURL } from 'node:url';

// Below Linux's ephemeral range (32768 and up), so that no client socket of another program
// can be holding the port when the stand-in starts.
export const DEFAULTS = {
  port: 28100,
  signinHost: 'signin.localhost',
  accessDomain: 'access.localhost',
  foreignHost: '127.0.0.1',
  traceDelayMs: 2000,
  tour: false,
};

// Every link of the application page: what it is, and where it must end up.
//   window   loads inside the ZELK window (`arrives` is the page the window then shows)
//   outside  opens in the user's browser or the matching program (`url` is what it gets)
//   nothing  refused: no page, no program
export function steps({ port, signinHost, accessDomain, foreignHost }) {
  const app = `http://localhost:${port}`;
  const signin = `http://${signinHost}:${port}`;
  const access = `http://team.${accessDomain}:${port}`;
  const foreign = `http://${foreignHost}:${port}`;
  const at = (url) => {
    const u = new URL(url);
    return { host: u.host, path: u.pathname };
  };
  return [
    { id: 'page', label: 'Another page of the app', href: `${app}/app/page2`, expect: 'window', arrives: at(`${app}/app/page2`) },
    { id: 'signin', label: 'The sign-in host', href: `${signin}/signin/`, expect: 'window', arrives: at(`${signin}/signin/`) },
    { id: 'access', label: 'A host under the access domain', href: `${access}/access/`, expect: 'window', arrives: at(`${access}/access/`) },
    {
      id: 'redirect-signin', label: 'A redirect: app, access domain, then sign-in', href: `${app}/app/redirect/signin`,
      expect: 'window', arrives: at(`${signin}/signin/`),
    },
    { id: 'blank-app', label: 'An app link with target=_blank', href: `${app}/app/page2?via=blank`, target: '_blank', expect: 'window', arrives: at(`${app}/app/page2`) },
    { id: 'open-app', label: 'window.open of an app page', open: '/app/page2?via=open', expect: 'window', arrives: at(`${app}/app/page2`) },
    { id: 'foreign', label: 'A foreign site', href: `${foreign}/foreign/`, expect: 'outside', url: `${foreign}/foreign/` },
    { id: 'redirect-foreign', label: 'A redirect from the app to a foreign site', href: `${app}/app/redirect/foreign`, expect: 'outside', url: `${foreign}/foreign/landing` },
    { id: 'blank-foreign', label: 'A foreign link with target=_blank', href: `${foreign}/foreign/blank`, target: '_blank', expect: 'outside', url: `${foreign}/foreign/blank` },
    { id: 'open-foreign', label: 'window.open of a foreign site', open: `${foreign}/foreign/popup`, expect: 'outside', url: `${foreign}/foreign/popup` },
    { id: 'mailto', label: 'An e-mail address', href: 'mailto:team@zelk.example', expect: 'outside', url: 'mailto:team@zelk.example' },
    { id: 'tel', label: 'A telephone number', href: 'tel:+15551234567', expect: 'outside', url: 'tel:+15551234567' },
    { id: 'sms', label: 'A text message', href: 'sms:+15551234567', expect: 'outside', url: 'sms:+15551234567' },
    { id: 'file', label: 'A local file', href: 'file:///etc/hostname', expect: 'nothing' },
    { id: 'ftp', label: 'An FTP address', href: 'ftp://files.zelk.example/report.pdf', expect: 'nothing' },
    { id: 'open-empty', label: 'window.open with no address', open: '', expect: 'nothing' },
  ];
}

// Where a step went: the recorder got its address, or the window showed its page, or neither.
export function observe(step, requests, opened) {
  const outside = step.url !== undefined && opened.includes(step.url);
  const inWindow = step.arrives !== undefined &&
    requests.some((r) => r.step === step.id && r.host === step.arrives.host && r.path === step.arrives.path);
  if (outside && inWindow) return 'both';
  if (outside) return 'outside';
  if (inWindow) return 'window';
  return 'nothing';
}

const escape = (text) => text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);

const GROUPS = [
  ['window', 'Stays in this window'],
  ['outside', 'Opens in your browser or the matching program'],
  ['nothing', 'Refused: nothing happens'],
];

function page(title, body, script = '') {
  return `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>${escape(title)}</title>
<style>
body { font: 15px/1.5 system-ui, sans-serif; margin: 0; background: #f6f6f4; color: #141414; }
header { background: #141414; color: #f2f2f0; padding: 14px 28px; font-weight: 600; }
main { padding: 8px 28px 28px; max-width: 980px; }
h2 { font-size: 15px; margin: 22px 0 6px; }
ul { margin: 0; padding: 0; list-style: none; }
li { padding: 3px 0; }
a, button { font: inherit; color: #1a56c4; background: none; border: 0; padding: 0; cursor: pointer; text-decoration: underline; }
code { color: #6b6b68; font-size: 13px; margin-left: 8px; }
</style></head><body><header>ZELK demo</header><main>${body}</main>${script}</body></html>`;
}

function appPage(list, tour) {
  const groups = GROUPS.map(([expect, heading]) => {
    const items = list.filter((s) => s.expect === expect).map((s) => {
      const shown = s.href ?? `window.open(${s.open ? JSON.stringify(s.open) : ''})`;
      const control = s.href !== undefined
        ? `<a id="${s.id}" href="${escape(s.href)}"${s.target ? ` target="${s.target}"` : ''}>${escape(s.label)}</a>`
        : `<button id="${s.id}" type="button" data-open="${escape(s.open)}">${escape(s.label)}</button>`;
      return `<li>${control}<code>${escape(shown)}${s.target ? ' (new window)' : ''}</code></li>`;
    });
    return `<h2>${heading}</h2><ul>${items.join('')}</ul>`;
  });
  // What the program does for the application in daily use: each asks the program, not a link.
  const daily = `<h2>In daily use</h2><ul>
<li><a id="download" href="/app/files/zelk-report.txt">Download a file</a><code>saved in your download folder, under a name of its own</code></li>
<li><button id="notify" type="button">Show a notification</button><code>ZELK asks you first and remembers the answer</code> <span id="notify-said"></span></li>
<li><button id="locate" type="button">Ask for your location</button><code>ZELK asks you first</code> <span id="locate-said"></span></li>
<li><button id="print" type="button">Print this page</button><code>window.print()</code></li>
</ul>`;
  const script = `<script>
for (const b of document.querySelectorAll('button[data-open]')) {
  b.addEventListener('click', () => { const u = b.dataset.open; if (u) window.open(u); else window.open(); });
}
const say = (id, text) => { document.getElementById(id + '-said').textContent = text; };
document.getElementById('notify').addEventListener('click', async () => {
  const answer = await Notification.requestPermission();
  if (answer === 'granted') new Notification('ZELK demo', { body: 'A notification from the application.' });
  say('notify', answer === 'granted' ? 'shown on the desktop' : 'notifications: ' + answer);
});
document.getElementById('locate').addEventListener('click', () => navigator.geolocation.getCurrentPosition(
  (p) => say('locate', p.coords.latitude.toFixed(3) + ', ' + p.coords.longitude.toFixed(3)),
  (e) => say('locate', 'no location: ' + e.message)));
document.getElementById('print').addEventListener('click', () => window.print());
${tour ? `
// The tour: click the next link; if this page is still shown a moment later, go on.
async function next() {
  const { step } = await (await fetch('/tour/next', { cache: 'no-store' })).json();
  if (!step) return;
  document.getElementById(step).click();
  setTimeout(next, 1500);
}
setTimeout(next, 800);` : ''}
</script>`;
  return page('ZELK demo', `<p>This is the application, served by the local stand-in. Each link below
is of one class; the program decides where it goes.</p>${groups.join('')}${daily}`, script);
}

function visitedPage(title, text, appUrl, tour) {
  const back = tour
    ? `<script>setTimeout(() => location.replace(${JSON.stringify(appUrl)}), 700);</script>`
    : '';
  return page(title, `<h2>${escape(title)}</h2><p>${escape(text)}</p><p><a href="${escape(appUrl)}">Back to the app</a></p>`, back);
}

// Starts the server; resolves once it listens. `log` gets one line per request.
export async function startDemoServer(options = {}) {
  const o = { ...DEFAULTS, ...options };
  const list = steps(o);
  const appUrl = `http://localhost:${o.port}/app/`;
  const log = o.log ?? (() => {});
  const requests = [];
  let current = -1;
  let finishTour;
  const tourDone = new Promise((resolve) => (finishTour = resolve));
  let beginTour;
  const tourBegun = new Promise((resolve) => (beginTour = resolve));

  const send = (res, status, type, body, headers = {}) => {
    res.writeHead(status, { 'content-type': type, 'cache-control': 'no-store', ...headers });
    res.end(body);
  };
  const html = (res, body) => send(res, 200, 'text/html; charset=utf-8', body);
  const redirect = (res, location) => send(res, 302, 'text/plain', `see ${location}`, { location });

  const server = createServer((req, res) => {
    const host = (req.headers.host ?? '').toLowerCase();
    const hostname = host.replace(/:\d+$/, '');
    const path = (req.url ?? '/').split('?')[0];
    const step = current >= 0 && current < list.length ? list[current].id : null;
    requests.push({ host, path, url: req.url, step });
    const where = (text) => log(`${req.method} http://${host}${req.url}  ->  ${text}`);

    if (hostname === 'localhost') {
      if (path === '/cdn-cgi/trace') {
        where('the offline page checks the server');
        setTimeout(() => send(res, 200, 'text/plain', `fl=demo\nh=${host}\nvisit_scheme=http\nhttp=http/1.1\n`), o.traceDelayMs);
        return;
      }
      if (path === '/app/') {
        where('the application');
        html(res, appPage(list, o.tour));
        return;
      }
      if (path === '/app/page2') {
        where('another page of the app, in the window');
        html(res, visitedPage('Another page of the app', 'Pages of the application host load in the window.', appUrl, o.tour));
        return;
      }
      if (path === '/app/files/zelk-report.txt') {
        where('a download');
        send(res, 200, 'text/plain; charset=utf-8', 'A report from the ZELK demo.\n', {
          'content-disposition': 'attachment; filename="zelk-report.txt"',
        });
        return;
      }
      if (path === '/app/redirect/signin') {
        where('redirect to the access domain');
        redirect(res, `http://team.${o.accessDomain}:${o.port}/access/continue`);
        return;
      }
      if (path === '/app/redirect/foreign') {
        where('redirect to a foreign site');
        redirect(res, `http://${o.foreignHost}:${o.port}/foreign/landing`);
        return;
      }
      if (o.tour && path === '/tour/next') {
        tourBegun.then(() => {
          current += 1;
          const next = list[current];
          if (!next) finishTour();
          send(res, 200, 'application/json', JSON.stringify({ step: next ? next.id : null }));
        });
        return;
      }
    } else if (hostname === o.signinHost) {
      if (path === '/signin/') {
        where('the sign-in page, in the window');
        html(res, visitedPage('Sign in', 'The sign-in host loads in the window.', appUrl, o.tour));
        return;
      }
    } else if (hostname.endsWith(`.${o.accessDomain}`) || hostname === o.accessDomain) {
      if (path === '/access/') {
        where('the access page, in the window');
        html(res, visitedPage('Access check', 'Hosts under the access domain load in the window.', appUrl, o.tour));
        return;
      }
      if (path === '/access/continue') {
        where('redirect on to the sign-in host');
        redirect(res, `http://${o.signinHost}:${o.port}/signin/?from=access`);
        return;
      }
    } else if (hostname === o.foreignHost && path.startsWith('/foreign/')) {
      where('a foreign page: only a browser outside ZELK should ask for this');
      html(res, visitedPage('A foreign site', 'You are in your own browser now: ZELK opened this page outside its window.', appUrl, false));
      return;
    }
    where('not found');
    send(res, 404, 'text/plain', 'not found');
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(o.port, '127.0.0.1', resolve);
  });
  return {
    options: o,
    steps: list,
    requests,
    tourDone,
    beginTour,
    async stop() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Options from a command line: --port N --signin-host H --access-domain D --foreign-host H
// --trace-delay-ms N --tour, and the others a caller names in `extra` (name to default).
export function parseOptions(args, extra = {}) {
  const names = {
    '--port': 'port', '--signin-host': 'signinHost', '--access-domain': 'accessDomain',
    '--foreign-host': 'foreignHost', '--trace-delay-ms': 'traceDelayMs',
  };
  const numeric = new Set(['port', 'traceDelayMs']);
  const options = {};
  const rest = { ...extra };
  for (let i = 0; i < args.length; i++) {
    const arg = args[i];
    if (arg === '--tour') {
      options.tour = true;
    } else if (names[arg] && i + 1 < args.length) {
      const value = args[++i];
      options[names[arg]] = numeric.has(names[arg]) ? Number(value) : value;
    } else if (arg.startsWith('--') && arg.slice(2) in extra && i + 1 < args.length) {
      rest[arg.slice(2)] = args[++i];
    } else {
      throw new Error(`unknown option ${arg}`);
    }
  }
  return { options, rest };
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
  let options;
  try {
    ({ options } = parseOptions(process.argv.slice(2)));
  } catch (error) {
    console.error(error.message);
    process.exit(2);
  }
  const server = await startDemoServer({ ...options, log: (line) => console.log(`[demo server] ${line}`) });
  console.log(`[demo server] serving http://localhost:${server.options.port}/app/`);
  const stop = async () => {
    await server.stop();
    process.exit(0);
  };
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
