// Downloads in the real program: every file lands in the user's download folder under a safe
// name of its own, a file already there is never touched, a broken-off download leaves nothing
// behind, the bar at the bottom of the window shows each download, and a page of another site in
// a frame saves nothing without the user.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  APP_PORT, click, geometry, programPath, runProgram, shot, startNotificationService, startSessionBus, text, waitFor,
  withDisplay, x,
} from './harness.mjs';

// The app page asks the server for each download link of its plan in turn and follows it; the
// server gives the next once the one before is saved (plan below).
const appPage = (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!doctype html><html><head><meta charset="utf-8"><title>app</title></head><body>app
<script>
// A download ends the page's navigation to it, which may cancel the request for the next link.
const ask = (step) => fetch('/plan?' + step, { cache: 'no-store' }).then((r) => r.text(), () => ask(step));
(async () => {
  for (let step = 0; ; step += 1) {
    const href = await ask(step);
    if (!href) break;
    const a = document.createElement('a');
    a.href = href;
    document.body.appendChild(a);
    a.click();
  }
})();
</script></body></html>`);
};

// A file answer: `name` is the raw Content-Disposition parameter text.
const attachment = (disposition, body, { type = 'text/csv', hold } = {}) => async (req, res) => {
  res.writeHead(200, {
    'content-type': type,
    'content-disposition': `attachment; ${disposition}`,
    'content-length': String(Buffer.byteLength(body)),
    'cache-control': 'no-store',
  });
  if (hold) await hold;
  res.end(body);
};

// `env(home)` gives what to add to the program's environment.
async function withDownloads({ plan, files, before, env, userDirs, program: name }, body) {
  await withDisplay({}, async ({ display, home, serve }) => {
    const downloads = join(home.home, 'Downloads');
    if (userDirs) {
      writeFileSync(join(home.config, 'user-dirs.dirs'), userDirs);
    }
    before?.(home, downloads);
    const there = list(downloads).length;
    const server = await serve(APP_PORT, {
      '/cdn-cgi/trace': text('ok'),
      '/app/': appPage,
      '/app/report': text('ok'),
      // The plan's step-th link, once the downloads before it are saved; none after the last.
      '/plan': (req, res) => {
        const step = Number(req.url.split('?')[1]);
        const saved = step === 0 || step >= plan.length ? Promise.resolve() :
          waitFor(`download ${step} saved`, () => settled(downloads, there + step), 30000);
        saved.then(() => text(plan[step] ?? '')(req, res), () => res.destroy());
      },
      ...files,
    });
    const options = { name: typeof name === 'function' ? name(home, downloads) : name, env: await env?.(home) };
    await runProgram(display, home, options, (id, program) => body({ display, id, home, downloads, server, program }));
  });
}

const list = (dir) => (existsSync(dir) ? readdirSync(dir).sort() : []);
// `count` files in the folder and no download's temporary file among them.
// A download's file takes its name only once complete.
const settled = (dir, count) => list(dir).length === count && !list(dir).some((name) => name.startsWith('.'));
const partial = (dir) => list(dir).find((name) => name.endsWith('.wkdownload'));
// The colour at (left, the middle of the bar's last row) of the window.
const pixelAt = async (display, id, left) => {
  const { height } = await geometry(display, id);
  return x(display, 'import', '-window', id, '-crop', `1x1+${left}+${height - 17}`, 'txt:-');
};

test('two downloads of one name get name.csv and "name (1).csv"; a file already there stays as it was', async () => {
  const mine = 'the user\'s own report\n'.repeat(50);
  await withDownloads({
    userDirs: 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n',
    plan: ['/file/first', '/file/second', '/file/report'],
    files: {
      '/file/first': attachment('filename="name.csv"', 'first,download\n'),
      '/file/second': attachment('filename="name.csv"', 'second,download\n'),
      '/file/report': attachment('filename="report.csv"', 'server report\n'),
    },
    before: (home, downloads) => {
      mkdirSync(downloads, { recursive: true });
      writeFileSync(join(downloads, 'report.csv'), mine);
    },
  }, async ({ display, downloads }) => {
    await waitFor('three finished downloads', () => settled(downloads, 4), 20000);
    assert.deepEqual(list(downloads), ['name (1).csv', 'name.csv', 'report (1).csv', 'report.csv']);
    assert.equal(readFileSync(join(downloads, 'name.csv'), 'utf8'), 'first,download\n');
    assert.equal(readFileSync(join(downloads, 'name (1).csv'), 'utf8'), 'second,download\n');
    assert.equal(readFileSync(join(downloads, 'report.csv'), 'utf8'), mine);
    assert.equal(readFileSync(join(downloads, 'report (1).csv'), 'utf8'), 'server report\n');
    await shot(display, 'downloads-bar.png');
  });
});

test('a download the server breaks off leaves no partial file and keeps the file of that name', async () => {
  const mine = 'kept\n';
  let breakOff;
  await withDownloads({
    // Named by the desktop, so the engine's own handling would use the very same folder.
    userDirs: 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n',
    plan: ['/file/broken'],
    files: {
      '/file/broken': (req, res) => {
        res.writeHead(200, {
          'content-type': 'text/csv',
          'content-disposition': 'attachment; filename="broken.csv"',
          'content-length': '400000',
        });
        res.write('x'.repeat(150000));
        breakOff = () => req.socket.destroy();
      },
    },
    before: (home, downloads) => {
      mkdirSync(downloads, { recursive: true });
      writeFileSync(join(downloads, 'broken.csv'), mine);
    },
  }, async ({ display, downloads }) => {
    await waitFor('the partial download', () => breakOff && partial(downloads), 15000);
    breakOff();
    await waitFor('the partial file gone', () => !list(downloads).some((name) => name.startsWith('.')), 15000);
    assert.deepEqual(list(downloads), ['broken.csv']);
    assert.equal(readFileSync(join(downloads, 'broken.csv'), 'utf8'), mine);
    await shot(display, 'downloads-failed.png');
  });
});

test('hostile suggested names stay in the download folder under safe names', async () => {
  const long = 'l'.repeat(1000) + '.txt';
  await withDownloads({
    plan: ['/file/up', '/file/dot', '/file/control', '/file/long', '/file/empty'],
    files: {
      '/file/up': attachment('filename="../../x"', 'up'),
      '/file/dot': attachment('filename=".bashrc"', 'dot'),
      '/file/control': attachment("filename*=UTF-8''a%07b%0Ac%1B%E2%80%AEtxt.exe", 'control'),
      '/file/long': attachment(`filename="${long}"`, 'long'),
      '/file/empty': attachment('filename="..."', 'empty'),
    },
  }, async ({ home, downloads }) => {
    await waitFor('five downloads', () => settled(downloads, 5), 20000);
    const names = list(downloads);
    const contents = names.map((name) => readFileSync(join(downloads, name), 'utf8')).sort();
    assert.deepEqual(contents, ['control', 'dot', 'empty', 'long', 'up']);
    for (const name of names) {
      assert.ok(!name.startsWith('.'), name);
      assert.ok(!/[\u0000-\u001f\u007f\u202e/\\]/u.test(name), JSON.stringify(name));
      assert.ok(Buffer.byteLength(name) <= 200, `${name.length} characters`);
    }
    assert.ok(names.some((name) => name.endsWith('.txt') && name.startsWith('lll')), 'the long name keeps its end');
    assert.ok(names.includes('download'), JSON.stringify(names));
    for (const outside of [join(home.root, 'x'), join(home.home, 'x'), join(home.home, '.bashrc')]) {
      assert.equal(existsSync(outside), false, outside);
    }
  });
});

test('the desktop\'s download folder is used when it names one', async () => {
  await withDownloads({
    plan: ['/file/one'],
    files: { '/file/one': attachment('filename="one.csv"', 'one') },
    userDirs: 'XDG_DOWNLOAD_DIR="$HOME/Fetched"\n',
  }, async ({ home, downloads }) => {
    const fetched = join(home.home, 'Fetched');
    await waitFor('the download', () => settled(fetched, 1), 15000);
    assert.deepEqual(list(fetched), ['one.csv']);
    assert.equal(existsSync(downloads), false);
  });
});

test('a download that ends while the window is in the background is told by a desktop notification', async () => {
  let release;
  const hold = new Promise((resolve) => (release = resolve));
  let bus;
  let notifications;
  try {
    await withDownloads({
      plan: ['/file/later'],
      files: { '/file/later': attachment('filename="later.csv"', 'later', { hold }) },
      env: async (home) => {
        bus = await startSessionBus(home);
        notifications = await startNotificationService(bus, home);
        return bus.env;
      },
    }, async ({ display, id, downloads, server }) => {
      await waitFor('the download request', () => server.seen('/file/later'), 15000);
      // The window manager takes the focus from the window before it hides it, which --sync waits
      // for: the program has been told long before the download's end reaches it.
      await x(display, 'xdotool', 'windowminimize', '--sync', id);
      release();
      await waitFor('the finished download', () => list(downloads).includes('later.csv'), 10000);
      const [shown] = await waitFor('the notification', () => notifications.shown().length > 0 && notifications.shown(), 5000);
      assert.equal(shown.summary, 'Download complete');
      assert.equal(shown.body, 'later.csv');
      await x(display, 'xdotool', 'windowactivate', '--sync', id);
    });
  } finally {
    await notifications?.stop();
    await bus?.stop();
  }
});

// The bar's buttons, clicked where they show in a window of the configured 1440x900: one
// download's row is the last 34 pixels, its buttons from the right "Dismiss", "Show in folder"
// and "Open".
test('Open hands the file to its default program, Show in folder the folder, Dismiss removes the row', async () => {
  await withDownloads({
    plan: ['/file/one'],
    files: { '/file/one': attachment('filename="one.csv"', 'one') },
    before: (home) => {
      const entry = join(home.data, 'applications', 'zelk-test-opener.desktop');
      writeFileSync(entry, readFileSync(entry, 'utf8').replace('MimeType=', 'MimeType=text/csv;inode/directory;'));
      const defaults = join(home.config, 'mimeapps.list');
      writeFileSync(defaults, readFileSync(defaults, 'utf8') +
        'text/csv=zelk-test-opener.desktop\ninode/directory=zelk-test-opener.desktop\n');
    },
  }, async ({ display, id, home, downloads }) => {
    await waitFor('the download', () => list(downloads).includes('one.csv'), 15000);
    const { width, height } = await geometry(display, id);
    // The row's buttons, shaded apart from the row, show once the download is complete.
    await waitFor('the row\'s buttons', async () => (await pixelAt(display, id, width - 260)) !== (await pixelAt(display, id, 400)));
    const button = (fromRight) => click(display, id, width - fromRight, height - 17);
    await button(160);  // Show in folder
    await waitFor('the folder opened', () => home.openedUrls().some((u) => u.endsWith('/Downloads')), 10000);
    await button(260);  // Open
    await waitFor('the file opened', () => home.openedUrls().some((u) => u.endsWith('/Downloads/one.csv')), 10000);
    // A program given a local file gets its path.
    assert.deepEqual(home.openedUrls().sort(), [downloads, join(downloads, 'one.csv')]);
    // Launched as links are: without the rendering switches the program set for itself.
    for (const launched of home.launchEnvironments()) assert.equal(launched.GDK_GL, undefined);
    // The bar's grey where the row's text is; the page's white once the row is gone.
    const pixel = () => pixelAt(display, id, 400);
    const withRow = await pixel();
    await shot(display, 'downloads-before-dismiss.png');
    await button(40);  // Dismiss
    await waitFor('the row gone', async () => /#FFFFFF/i.test(await pixel()), 5000);
    assert.doesNotMatch(withRow, /#FFFFFF/i);
    await shot(display, 'downloads-dismissed.png');
  });
});

// Root writes in any folder whatever its mode: for root the folder is made read-only in a mount
// namespace of the program's own, for anyone else by its mode.
function readOnlyFolder(home, downloads) {
  mkdirSync(downloads, { recursive: true });
  if (process.getuid() !== 0) {
    chmodSync(downloads, 0o555);
    return undefined;
  }
  const wrapper = join(home.root, 'read-only-downloads');
  writeFileSync(wrapper, '#!/bin/sh\nexec unshare -m sh -c \'mount --bind -o ro "$1" "$1" && exec "$2"\' sh ' +
    `'${downloads}' '${programPath()}'\n`);
  chmodSync(wrapper, 0o755);
  return wrapper;
}

test('a download folder that cannot be written gives a row that says so, and nothing is written', async () => {
  await withDownloads({
    userDirs: 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n',
    plan: ['/file/report'],
    files: { '/file/report': attachment('filename="report.csv"', 'server report\n') },
    program: readOnlyFolder,
  }, async ({ display, id, downloads, server, program }) => {
    await waitFor('the download request', () => server.seen('/file/report'), 15000);
    await waitFor('the reason', () => program.stderr().includes('report.csv: the download folder cannot be written'), 10000);
    const { width, height } = await geometry(display, id);
    const pixel = () => pixelAt(display, id, 400);
    await waitFor('the row', async () => !/#FFFFFF/i.test(await pixel()), 5000);
    // The row reads "Download failed: report.csv (the download folder cannot be written)".
    await shot(display, 'downloads-read-only.png');
    assert.deepEqual(list(downloads), []);
    await click(display, id, width - 40, height - 17);
    await waitFor('the row dismissed', async () => /#FFFFFF/i.test(await pixel()), 5000);
  });
});

test('Cancel stops a running download and leaves nothing behind', async () => {
  await withDownloads({
    plan: ['/file/slow'],
    files: {
      '/file/slow': (req, res) => {
        res.writeHead(200, {
          'content-type': 'text/csv',
          'content-disposition': 'attachment; filename="slow.csv"',
          'content-length': '400000',
        });
        res.write('x'.repeat(100000));  // a quarter, then nothing more
      },
    },
  }, async ({ display, id, downloads }) => {
    // The quarter the server sent is written, and the row shows it.
    await waitFor('the quarter written', () => partial(downloads) && statSync(join(downloads, partial(downloads))).size === 100000,
      15000);
    await waitFor('the row', async () => !/#FFFFFF/i.test(await pixelAt(display, id, 400)), 5000);
    assert.equal(list(downloads).filter((name) => !name.startsWith('.')).length, 0, 'nothing under its name yet');
    await shot(display, 'downloads-running.png');
    const { width, height } = await geometry(display, id);
    await click(display, id, width - 40, height - 17);
    await waitFor('the temporary file gone', () => list(downloads).length === 0, 5000);
  });
});

// A page of another site in a frame of the app (the same server under another name is another
// origin) tries every way of saving files without the user; then the user clicks its download
// link. The app reports the height of its page, which the downloads' bar takes from.
const GUEST = `http://127.0.0.1:${APP_PORT}`;
const guestPage = (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!doctype html><html><body style="margin:0">
<a id="chosen" href="/file/chosen" download style="position:fixed;inset:0;display:block;background:#36a">chosen</a>
<script>
  for (let i = 0; i < 10; i += 1) {
    const hidden = document.createElement('iframe');
    hidden.style.display = 'none';
    hidden.src = '/file/invoice?' + i;
    document.body.append(hidden);
  }
  for (let i = 0; i < 3; i += 1) {
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob(['MZ'], { type: 'application/octet-stream' }));
    a.download = 'invoice.exe';
    a.click();
  }
  Object.assign(document.createElement('a'), { href: '/file/invoice?link', download: 'invoice.exe' }).click();
  fetch('/report?tried');
</script></body></html>`);
};

test('a page of another site in a frame saves nothing by itself, and the file the user clicks for', async () => {
  await withDownloads({
    plan: [],
    files: {
      '/app/': (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        res.end(`<!doctype html><html><body style="margin:0">
<iframe src="${GUEST}/guest" style="position:fixed;left:0;top:0;width:600px;height:400px;border:0"></iframe>
<script>setInterval(() => fetch('/report?height ' + innerHeight), 300);</script></body></html>`);
      },
      '/guest': guestPage,
      '/report': text('ok'),
      '/file/invoice': attachment('filename="invoice.exe"', 'MZ', { type: 'application/octet-stream' }),
      '/file/chosen': attachment('filename="chosen.csv"', 'chosen\n'),
    },
  }, async ({ display, id, downloads, server }) => {
    const heights = () => server.requests.filter((r) => r.url.startsWith('/report?height'))
      .map((r) => Number(decodeURIComponent(r.url).split(' ')[1]));
    await waitFor('the tries', () => server.requests.some((r) => r.url === '/report?tried'), 15000);
    await waitFor('the hidden frames\' answers', () => server.requests.filter((r) => r.url.startsWith('/file/invoice?')).length >= 10);
    await waitFor('the page\'s height', () => heights().length > 0);
    const before = heights();
    // The download the user clicks for comes after all of the page's own: by the time it is saved
    // and its row shows, any of theirs would have been saved and shown too.
    await click(display, id, 200, 200);
    await waitFor('the chosen download', () => list(downloads).includes('chosen.csv') &&
      !list(downloads).some((name) => name.startsWith('.')), 10000);
    assert.deepEqual(list(downloads), ['chosen.csv'], 'nothing else written');
    await waitFor('its row', () => heights().at(-1) < before[0]);
    const [unclicked, clicked] = [heights().slice(0, before.length), heights().slice(before.length)];
    assert.ok(unclicked.every((h) => h === before[0]), `no row took room before the click: ${unclicked}`);
    assert.ok(clicked.every((h) => h === before[0] || h === heights().at(-1)), `one row took room after it: ${clicked}`);
    await shot(display, 'downloads-guest.png');
  });
});
