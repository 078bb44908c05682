// The program's keys in the real window, sent with xdotool as a user presses them: each one's
// effect as the page and the servers see it, and that the page never sees the key itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  APP_PORT, click, closeWindow, endsCleanly, mainWindow, noticeBox, shot, sleep, startProgram, text, waitFor, windowStates,
  withDisplay, x,
} from './harness.mjs';

const exec = promisify(execFile);

const APP_ID = 'example.zelk.desktop.e2e';

// The page reports its load, its keys, its zoom, what is selected in it and where the three
// "needle"s of its text are (left, top, right, bottom, in pixels at 100 %). The engine's zoom
// leaves devicePixelRatio at 1 and shrinks the page's width in CSS pixels instead: at 1440
// pixels, 1309 is 110 %, 1152 is 125 %, 1600 is 90 %.
const page = (name, body = '') => (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'max-age=3600' });
  res.end(`<!doctype html><html><head><meta charset="utf-8"><title>${name}</title></head><body style="margin:0">
<p id="text" style="font-size:20px">needle one, needle two, needle three</p>
${body}
<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what), { cache: 'no-store' });
  addEventListener('pageshow', () => report('show ' + location.pathname + ' ' + innerWidth));
  addEventListener('keydown', (e) => report('key ' + [e.ctrlKey && 'ctrl', e.shiftKey && 'shift', e.altKey && 'alt', e.key].filter(Boolean).join('+')));
  addEventListener('resize', () => report('width ' + innerWidth));
  document.addEventListener('selectionchange', () => {
    const s = getSelection();
    if (s.toString()) report('selected ' + s.toString() + ' at ' + s.getRangeAt(0).startOffset);
  });
  report('needles ' + [0, 12, 24].map((at) => {
    const range = new Range();
    range.setStart(document.getElementById('text').firstChild, at);
    range.setEnd(document.getElementById('text').firstChild, at + 6);
    const r = range.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom].map(Math.round).join(',');
  }).join(' '));
</script></body></html>`);
};

// How each of the rectangles looks in the window: "current" when mostly orange (the current
// match, with the selection over it), "marked" when mostly yellow (the other matches), else
// "plain".
async function marks(display, id, rectangles) {
  const file = join(tmpdir(), `zelk-keys-${process.pid}.png`);
  await x(display, 'import', '-window', id, file);
  const looks = [];
  for (const [left, top, right, bottom] of rectangles) {
    const { stdout } = await exec('convert', [file, '-crop', `${right - left}x${bottom - top}+${left}+${top}`, '-depth', '8',
      '-format', '%c', 'histogram:info:-']);
    let orange = 0;
    let yellow = 0;
    for (const line of stdout.split('\n')) {
      const m = line.match(/^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)/);
      if (!m) continue;
      const [n, r, g, b] = m.slice(1).map(Number);
      if (r > 180 && g > 60 && g < 150 && b < 60) orange += n;
      if (r > 230 && g > 200 && b > 40 && b < 130) yellow += n;
    }
    const area = (right - left) * (bottom - top);
    looks.push(orange > area / 3 ? 'current' : yellow > area / 3 ? 'marked' : 'plain');
  }
  rmSync(file, { force: true });
  return looks.join(' ');
}

async function withProgram(body) {
  await withDisplay({}, async ({ display, home, serve }) => {
    const app = await serve(APP_PORT, {
      '/cdn-cgi/trace': text('ok'),
      '/app/': page('one', '<a id="next" href="/app/two" style="display:block;width:300px;height:100px;background:#ccf">two</a>'),
      '/app/two': page('two'),
      '/app/report': text('ok'),
    });
    await body({ display, home, app, reports: () => app.reports() });
  });
}

async function start(display, home) {
  const program = startProgram(display, home);
  const id = await mainWindow(display, program);
  await x(display, 'xdotool', 'windowactivate', '--sync', id);
  return { program, id };
}

test('each key of the table, sent to the real window, does its part before the page sees it', async () => {
  await withProgram(async ({ display, home, app, reports }) => {
    const { program, id } = await start(display, home);
    try {
      const loads = () => app.requests.filter((r) => r.url === '/app/');
      const last = (prefix) => reports().filter((r) => r.startsWith(prefix)).at(-1);
      const press = (...keys) => x(display, 'xdotool', 'key', '--delay', '60', ...keys);
      await waitFor('the page', () => reports().includes('show /app/ 1440') && last('needles'));
      const needles = last('needles').slice('needles '.length).split(' ').map((r) => r.split(',').map(Number));
      const marked = (looks) => async () => (await marks(display, id, needles)) === looks;

      // The page shown again after a reload.
      const shown = (n) => reports().filter((r) => r === 'show /app/ 1440').length === n;
      // [keys, what must follow]
      const steps = [
        [['F5'], () => loads().length === 2 && !loads()[1].headers['cache-control']?.includes('no-cache') && shown(2)],
        [['ctrl+r'], () => loads().length === 3 && shown(3)],
        [['shift+F5'], () => loads().length === 4 && loads()[3].headers['cache-control'] === 'no-cache' && shown(4)],
        [['ctrl+shift+r'], () => loads().length === 5 && loads()[4].headers['cache-control'] === 'no-cache' && shown(5)],
        [['ctrl+plus'], () => last('width') === 'width 1309'],
        [['ctrl+equal'], () => last('width') === 'width 1152'],
        [['ctrl+minus'], () => last('width') === 'width 1309'],
        [['ctrl+minus', 'ctrl+minus'], () => last('width') === 'width 1600'],
        [['ctrl+0'], () => last('width') === 'width 1440'],
        // Every match is marked and the current one apart (the bar says "1 of 3", "2 of 3"...),
        // around the end both ways; leaving the bar selects the current one.
        [['ctrl+f', 'n', 'e', 'e', 'd', 'l', 'e'], marked('current marked marked'), 'find-1-of-3.png'],
        [['Return'], marked('marked current marked'), 'find-2-of-3.png'],
        [['Return'], marked('marked marked current')],
        [['Return'], marked('current marked marked')],
        [['shift+Return'], marked('marked marked current'), 'find-3-of-3.png'],
        [['Escape', 'x'], () => last('key') === 'key x' && last('selected') === 'selected needle at 24'],
        [[], marked('plain plain plain')],
        // Ctrl+F again selects the text it kept: what is typed replaces it.
        [['ctrl+f', ...'three'], marked('plain plain plain'), 'find-1-of-1.png'],
        [['Escape'], () => last('selected') === 'selected three at 31'],
        [['ctrl+f', 'n', 'o', 'n', 'e'], marked('plain plain plain'), 'find-no-matches.png'],
        [['Escape'], () => true],
      ];
      for (const [keys, done, name] of steps) {
        if (keys.length > 0) await press(...keys);
        await waitFor(keys.join(' ') || 'the marks', done, 5000);
        if (name) await shot(display, name);
      }

      // A change of the level shows it over the page for a moment, with a Reset button at the
      // notice's right end that goes back to 100 %.
      await press('ctrl+plus');
      await waitFor('110 %', () => last('width') === 'width 1309', 5000);
      const notice = await waitFor('the zoom notice', () => noticeBox(display, id), 5000);
      await shot(display, 'zoom-notice.png');
      await click(display, id, notice.right - 30, (notice.top + notice.bottom) >> 1);
      await waitFor('Reset to 100 %', () => last('width') === 'width 1440', 5000);
      // Its pointer keeps it past its 2 s of life, the time this waits; once the pointer leaves, it
      // goes within moments.
      await sleep(2500);
      assert.ok(await noticeBox(display, id), 'the notice stays under the pointer');
      await x(display, 'xdotool', 'mousemove', '--window', id, '600', '400');
      await waitFor('the notice gone', async () => !(await noticeBox(display, id)), 5000);

      // Zoom by scrolling with Ctrl held: up zooms in, down zooms out.
      await x(display, 'xdotool', 'mousemove', '--window', id, '600', '400');
      await x(display, 'xdotool', 'keydown', 'ctrl', 'click', '4', 'keyup', 'ctrl');
      await waitFor('Ctrl+scroll up', () => last('width') === 'width 1309', 5000);
      await x(display, 'xdotool', 'keydown', 'ctrl', 'click', '5', 'keyup', 'ctrl');
      await waitFor('Ctrl+scroll down', () => last('width') === 'width 1440', 5000);

      // History: a link, then back and forward by keys and by the mouse's buttons.
      await click(display, id, 100, 100);
      await waitFor('page two', () => last('show') === 'show /app/two 1440', 5000);
      const history = [
        [['key', 'alt+Left'], 'show /app/ 1440'],
        [['key', 'alt+Right'], 'show /app/two 1440'],
        [['click', '8'], 'show /app/ 1440'],
        [['click', '9'], 'show /app/two 1440'],
      ];
      for (const [command, shown] of history) {
        const before = reports().length;
        await x(display, 'xdotool', ...command);
        await waitFor(command.join(' '), () => reports().length > before && last('show') === shown, 5000);
      }

      const fullscreen = async () => (await windowStates(display, id)).includes('FULLSCREEN');
      await press('F11');
      await waitFor('fullscreen', fullscreen, 5000);
      await press('F11');
      await waitFor('fullscreen no more', async () => !(await fullscreen()), 5000);

      // Modifiers pressed alone are the page's, as in any browser.
      const keys = reports().filter((r) => r.startsWith('key ') && !/(Control|Shift|Alt)$/.test(r));
      assert.deepEqual(keys, ['key x'], 'the page saw none of the program\'s keys');

      await x(display, 'xdotool', 'windowsize', id, '1000', '700');
      await waitFor('the new size', () => last('width') === 'width 1000', 5000);
      await press('ctrl+w');
      await endsCleanly(program);
      const saved = JSON.parse(readFileSync(join(home.config, APP_ID, '.window-state.json'), 'utf8'));
      assert.deepEqual([saved.main.width, saved.main.height], [1000, 700], 'the window state saved as on a close');
    } finally {
      program.child.kill('SIGKILL');
    }
  });
});

test('Ctrl+Q closes the window too, and the zoom level holds at the next start', async () => {
  await withProgram(async ({ display, home, reports }) => {
    const first = await start(display, home);
    try {
      await waitFor('the page', () => reports().includes('show /app/ 1440'));
      await x(display, 'xdotool', 'key', '--delay', '60', 'ctrl+plus', 'ctrl+plus');
      await waitFor('zoomed', () => reports().includes('width 1152'), 5000);
      await x(display, 'xdotool', 'key', 'ctrl+q');
      await endsCleanly(first.program);
    } finally {
      first.program.child.kill('SIGKILL');
    }
    const second = await start(display, home);
    try {
      await waitFor('the page zoomed as it was left', () => reports().filter((r) => r === 'show /app/ 1152').length > 0);
      await closeWindow(display, second.id);
      await endsCleanly(second.program);
    } finally {
      second.program.child.kill('SIGKILL');
    }
  });
});
