// A working day in a shorter hour: ZELK desktop (the e2e build, ZELK_E2E_BIN) runs against a
// local application page that is busy all the time (timers, a fetch a second, DOM churn, a
// desktop notification a minute and a download every two), while the server goes away and comes
// back (--outages times) and the page's web process is killed (--page-ends times), both spread
// evenly over the run. Every --sample-seconds it prints the UI process's resident memory, threads
// and open descriptors (and the whole tree's resident memory), and at the end what changed after
// the warm-up (--warmup-minutes, ten by default).
//
//   ZELK_E2E_BIN=build/e2e/bin node bench/soak/soak.mjs [--minutes 60] [--outages 100]
//       [--page-ends 20] [--sample-seconds 30] [--warmup-minutes 10]
//
// Nothing is asserted about the figures. The exit status is non-zero only when the run itself
// failed: the program ended, a page did not come back after its web process was killed, the page
// stopped reaching the server after an outage, or the program did not end cleanly when closed.
// It uses the end-to-end tests' harness: its own X server, home, session bus and notification
// service (tests/e2e/harness.mjs); run it in a network namespace of its own, as those tests.
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, closeWindow, mainWindow, makeHome, sleep, startDisplay, startNotificationService, startProgram,
  startSessionBus, waitFor,
} from '../../tests/e2e/harness.mjs';

const APP_ID = 'example.zelk.desktop.e2e';
const ORIGIN = `http://localhost:${APP_PORT}`;
const EXIT_MISSING = 77;

function options(argv) {
  const o = { minutes: 60, outages: 100, pageEnds: 20, sampleSeconds: 30, warmupMinutes: 10, outageSeconds: 3 };
  const names = {
    '--minutes': 'minutes', '--outages': 'outages', '--page-ends': 'pageEnds', '--sample-seconds': 'sampleSeconds',
    '--warmup-minutes': 'warmupMinutes', '--outage-seconds': 'outageSeconds',
  };
  for (let i = 0; i < argv.length; i += 2) {
    const key = names[argv[i]];
    const value = Number(argv[i + 1]);
    if (!key || !Number.isFinite(value) || value < 0) throw new Error(`bad option ${argv[i]} ${argv[i + 1] ?? ''}`);
    o[key] = value;
  }
  return o;
}

// The application page: every part of it keeps working for as long as it is open.
const appPage = ({ notifyMs, downloadMs }) => `<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>ZELK</title>
<style>body { font: 14px system-ui, sans-serif; margin: 24px; } .row { padding: 2px 0; }</style></head>
<body><h1>Today</h1><p id="status">starting</p><div id="rows"></div>
<script>
let tick = 0, fetched = 0, failed = 0;
const rows = document.getElementById('rows');
const status = document.getElementById('status');
// DOM churn: the list is rebuilt four times a second, with a little garbage each time.
setInterval(() => {
  tick++;
  const fragment = document.createDocumentFragment();
  for (let i = 0; i < 200; i++) {
    const row = document.createElement('div');
    row.className = 'row';
    row.textContent = 'item ' + (tick * 200 + i) + ' ' + 'x'.repeat(i % 40);
    fragment.appendChild(row);
  }
  rows.replaceChildren(fragment);
}, 250);
// A fetch a second; an outage makes some fail, and the page goes on.
setInterval(async () => {
  try {
    const answer = await fetch('/api/data?tick=' + tick, { cache: 'no-store' });
    const data = await answer.json();
    fetched++;
    status.textContent = 'fetched ' + fetched + ', failed ' + failed + ', items ' + data.items.length;
  } catch (error) {
    failed++;
  }
}, 1000);
// Each page load starts these anew (a page process that ends reloads the page), so the first
// comes soon after the load.
function every(ms, task) {
  setTimeout(() => {
    task();
    setInterval(task, ms);
  }, Math.min(ms, 10000));
}
every(${notifyMs}, () => {
  try { new Notification('ZELK', { body: 'Update ' + tick, tag: 'soak-' + (tick % 5) }); } catch (error) {}
});
every(${downloadMs}, () => {
  const a = document.createElement('a');
  a.href = '/download/report-' + tick + '.csv';
  document.body.appendChild(a);
  a.click();
  a.remove();
});
</script></body></html>`;

// The local server, which can go away (listener closed, open connections cut) and come back.
function soakServer(page) {
  const sockets = new Set();
  const seen = new Map();
  const count = (path) => seen.set(path, (seen.get(path) ?? 0) + 1);
  const server = createServer((req, res) => {
    const path = req.url.split('?')[0];
    count(path.startsWith('/download/') ? '/download/' : path);
    if (path === '/cdn-cgi/trace') {
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end('ok');
    } else if (path === '/app/') {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
      res.end(page);
    } else if (path === '/api/data') {
      res.writeHead(200, { 'content-type': 'application/json', 'cache-control': 'no-store' });
      res.end(JSON.stringify({ items: Array.from({ length: 50 }, (_, i) => ({ id: i, name: `item ${i}` })) }));
    } else if (path.startsWith('/download/')) {
      const body = 'id,name\n' + Array.from({ length: 2000 }, (_, i) => `${i},row ${i}`).join('\n') + '\n';
      res.writeHead(200, {
        'content-type': 'text/csv',
        'content-disposition': 'attachment; filename="report.csv"',
        'content-length': String(Buffer.byteLength(body)),
      });
      res.end(body);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  const listen = () => new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(APP_PORT, '127.0.0.1', () => {
      server.off('error', reject);
      resolve();
    });
  });
  return {
    listen,
    seen: (path) => seen.get(path) ?? 0,
    async down() {
      const closed = new Promise((resolve) => server.close(resolve));
      for (const socket of sockets) socket.destroy();
      await closed;
    },
    stop() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
}

function children(pid) {
  const out = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      if (Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]) === pid) out.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

function status(pid) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((text.match(new RegExp(`^${name}:\\s+(\\d+)`, 'm')) ?? [0, 0])[1]);
  return { rssKb: field('VmRSS'), threads: field('Threads'), fds: readdirSync(`/proc/${pid}/fd`).length };
}

function treeRssKb(pid) {
  let total = 0;
  for (const p of [pid, ...children(pid)]) {
    try {
      total += status(p).rssKb;
    } catch {
      // ended meanwhile
    }
  }
  return total;
}

const webProcesses = (pid) => children(pid).filter((p) => comm(p).startsWith('WebKitWebProces'));
const mb = (kb) => (kb / 1024).toFixed(1);

async function main() {
  const o = options(process.argv.slice(2));
  if (!process.env.ZELK_E2E_BIN || !existsSync(join(process.env.ZELK_E2E_BIN, 'zelk-desktop'))) {
    console.error('ZELK_E2E_BIN does not name a folder with the e2e build of zelk-desktop');
    return EXIT_MISSING;
  }
  const runMs = o.minutes * 60000;
  // A notification a minute and a download every two; a short run still has a few.
  const page = appPage({ notifyMs: Math.min(60000, runMs / 3), downloadMs: Math.min(120000, runMs / 3) });
  const display = await startDisplay();
  const home = makeHome();
  const server = soakServer(page);
  let bus;
  let notifications;
  let program;
  let failure = null;
  try {
    await server.listen();
    bus = await startSessionBus(home);
    notifications = await startNotificationService(bus, home);
    // The user allowed the app's notifications on an earlier day; downloads go to ~/Downloads.
    const profile = join(home.data, APP_ID, 'webview');
    mkdirSync(profile, { recursive: true });
    writeFileSync(join(profile, 'site-settings.json'),
      JSON.stringify({ zoom: 1, permissions: { [ORIGIN]: { notifications: 'allow' } } }));
    writeFileSync(join(home.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n');

    program = startProgram(display.display, home, { env: bus.env });
    const id = await mainWindow(display.display, program);
    const ui = program.child.pid;
    await waitFor('the application page', () => server.seen('/api/data') > 0, 60000);
    const start = Date.now();
    const outageAt = Array.from({ length: o.outages }, (_, i) => ((i + 0.5) * runMs) / o.outages);
    const pageEndAt = Array.from({ length: o.pageEnds }, (_, i) => ((i + 0.25) * runMs) / o.pageEnds);
    const samples = [];
    let nextSample = 0;
    let outages = 0;
    let pageEnds = 0;
    let stuck = 0;
    console.log(`soak: ${o.minutes} min, ${o.outages} outages of ${o.outageSeconds} s, ${o.pageEnds} page-process ends; UI pid ${ui}`);
    console.log('    time   UI RSS MB  threads  descriptors   tree RSS MB  outages  page ends  fetches  downloads  notifications');
    const sample = () => {
      const s = { t: (Date.now() - start) / 1000, ...status(ui), treeKb: treeRssKb(ui) };
      samples.push(s);
      const downloads = existsSync(join(home.home, 'Downloads')) ? readdirSync(join(home.home, 'Downloads')).length : 0;
      console.log(`${s.t.toFixed(0).padStart(6)} s ${mb(s.rssKb).padStart(10)} ${String(s.threads).padStart(8)} ` +
        `${String(s.fds).padStart(12)} ${mb(s.treeKb).padStart(13)} ${String(outages).padStart(8)} ` +
        `${String(pageEnds).padStart(10)} ${String(server.seen('/api/data')).padStart(8)} ${String(downloads).padStart(10)} ` +
        `${String(notifications.shown().length).padStart(14)}`);
    };
    for (;;) {
      const elapsed = Date.now() - start;
      if (program.child.exitCode !== null || program.child.signalCode !== null) throw new Error('the program ended');
      if (elapsed >= nextSample) {
        sample();
        nextSample += o.sampleSeconds * 1000;
      }
      if (elapsed >= runMs) break;
      if (outageAt.length > 0 && elapsed >= outageAt[0]) {
        outageAt.shift();
        const downloads = server.seen('/download/');
        await server.down();
        await sleep(o.outageSeconds * 1000);
        await server.listen();
        outages++;
        const before = server.seen('/api/data');
        // The offline page retries every 15 s.
        const back = await waitFor('the page', () => server.seen('/api/data') > before, 45000).catch(() => false);
        if (!back) {
          // A download link followed during the outage: the offline page returns to it once the
          // server answers, the download runs, and the window stays on the offline page. Told,
          // and ended as a page-process end would, so that the run goes on.
          if (server.seen('/download/') === downloads) throw new Error('the page did not reach the server after an outage');
          stuck++;
          const loads = server.seen('/app/');
          for (const pid of webProcesses(ui)) process.kill(pid, 'SIGKILL');
          await waitFor('the page back after its web process ended', () => server.seen('/app/') > loads, 60000);
        }
      } else if (pageEndAt.length > 0 && elapsed >= pageEndAt[0]) {
        pageEndAt.shift();
        const web = webProcesses(ui);
        if (web.length === 0) throw new Error('no web process to end');
        const loads = server.seen('/app/');
        for (const pid of web) process.kill(pid, 'SIGKILL');
        pageEnds++;
        await waitFor('the page back after its web process ended', () => server.seen('/app/') > loads, 60000);
        const before = server.seen('/api/data');
        await waitFor('the page running again', () => server.seen('/api/data') > before, 30000);
      } else {
        await sleep(200);
      }
    }

    const warm = samples.filter((s) => s.t >= o.warmupMinutes * 60);
    if (warm.length > 0) {
      const first = warm[0];
      const last = warm[warm.length - 1];
      const peak = Math.max(...warm.map((s) => s.rssKb));
      console.log(`\nafter the first ${o.warmupMinutes} min (from ${first.t.toFixed(0)} s to ${last.t.toFixed(0)} s):`);
      console.log(`  UI RSS      ${mb(first.rssKb)} MB -> ${mb(last.rssKb)} MB (growth ${mb(last.rssKb - first.rssKb)} MB, peak growth ${mb(peak - first.rssKb)} MB)`);
      console.log(`  threads     ${first.threads} -> ${last.threads} (most ${Math.max(...warm.map((s) => s.threads))})`);
      console.log(`  descriptors ${first.fds} -> ${last.fds} (most ${Math.max(...warm.map((s) => s.fds))})`);
      console.log(`  tree RSS    ${mb(first.treeKb)} MB -> ${mb(last.treeKb)} MB`);
    }
    console.log(`outages ${outages}, page ends ${pageEnds}, fetches ${server.seen('/api/data')}, ` +
      `page loads ${server.seen('/app/')}, downloads ${server.seen('/download/')}, notifications ${notifications.shown().length}`);
    if (stuck > 0) {
      console.log(`FAULT: ${stuck} time(s) the window stayed on the offline page after a download that an outage ` +
        'had interrupted (ended as a page-process end to go on)');
    }

    await closeWindow(display.display, id);
    const ended = await Promise.race([program.exited, sleep(20000).then(() => null)]);
    if (!ended || ended.code !== 0) throw new Error(`the program did not end cleanly when closed: ${JSON.stringify(ended)}`);
  } catch (error) {
    failure = error;
  } finally {
    program?.child.kill('SIGKILL');
    await notifications?.stop();
    await bus?.stop();
    await server.stop();
    await display.stop();
    home.remove();
  }
  if (failure) {
    console.error(`soak: ${failure.message}`);
    return 1;
  }
  return 0;
}

process.exitCode = await main();
