// The spelling check of text fields in the real program, in the user's language (en_US, with
// Debian's hunspell-en-us): a misspelled sentence is underlined and a correct one is not, the
// menu over a misspelled word offers its correction and ignores it, and the field's "Check
// Spelling" toggle turns the check off and is kept in the profile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { chooseFromContextMenu, click, html, shot, text, waitFor, withProgram, x } from './harness.mjs';

const exec = promisify(execFile);
const APP_ID = 'example.zelk.desktop.e2e';

// Two fields in a monospaced font, so that a word's place is known: at 24 pixels a character is
// about 14.45 pixels wide, and the first starts 29 pixels in.
const page = html(`<style>textarea { position: absolute; left: 20px; width: 900px; height: 60px; padding: 8px;
  font: 24px "DejaVu Sans Mono", monospace; border: 1px solid #888; outline: none; }</style>
<textarea id="wrong" style="top: 20px"></textarea>
<textarea id="right" style="top: 120px"></textarea>
<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
  for (const field of [wrong, right]) field.addEventListener('input', () => report(field.id + ' ' + field.value));
  report('ready');
</script>`);

// The number of red pixels (the checker's underline) in a field's rectangle of the window.
async function redPixels(display, id, [left, top, width, height]) {
  const file = join(tmpdir(), `zelk-spelling-${process.pid}.png`);
  await x(display, 'import', '-window', id, '-crop', `${width}x${height}+${left}+${top}`, file);
  const { stdout } = await exec('convert', [file, '-depth', '8', '-format', '%c', 'histogram:info:-']);
  rmSync(file, { force: true });
  let red = 0;
  for (const line of stdout.split('\n')) {
    const m = line.match(/^\s*(\d+):\s*\(\s*(\d+),\s*(\d+),\s*(\d+)/);
    if (m && Number(m[2]) > 150 && Number(m[3]) < 110 && Number(m[4]) < 110) red += Number(m[1]);
  }
  return red;
}

const column = (n) => Math.round(29 + n * 14.45);

test('a misspelled sentence is underlined, corrected and ignored from the menu; the toggle turns the check off for good', async () => {
  const settingsFile = (home) => join(home.data, APP_ID, 'webview', 'site-settings.json');
  await withProgram({
    appRoutes: { '/app/': page, '/app/report': text('ok') },
    env: { LANG: 'en_US.UTF-8' },
  }, async ({ display, home, app, id }) => {
    const last = (prefix) => app.reports().filter((r) => r.startsWith(prefix)).at(-1);
    await waitFor('the page', () => app.reports().includes('ready'));
    await x(display, 'xdotool', 'windowactivate', '--sync', id);
    const type = async (field, y, words) => {
      await click(display, id, 400, y);
      await x(display, 'xdotool', 'type', '--delay', '30', words);
      await waitFor(`the words in ${field}`, () => last(field) === `${field} ${words}`, 10000);
    };
    await type('wrong', 50, 'Thiss sentense is wrongg ');
    await type('right', 150, 'This sentence is right ');
    // Click away, so that no caret blinks in a field.
    await click(display, id, 600, 500);
    const wrongField = [21, 21, 900, 76];
    const rightField = [21, 121, 900, 76];
    await waitFor('the underline', async () => (await redPixels(display, id, wrongField)) > 30, 10000);
    await shot(display, 'spelling.png');
    assert.equal(await redPixels(display, id, rightField), 0, 'a correct sentence has no underline');

    // Over "sentense" (characters 6 to 13), the menu starts with its correction.
    await chooseFromContextMenu(display, id, [column(9), 50], ['Down', 'Return'], 'spelling-menu.png');
    await waitFor('the correction', () => last('wrong') === 'wrong Thiss sentence is wrongg ', 10000);

    // "Ignore Spelling" over "wrongg" (characters 18 to 23), the tenth item from the menu's end,
    // takes its underline and leaves that of "Thiss".
    const wrongg = [column(18), 21, column(24) - column(18), 76];
    const thiss = [column(0), 21, column(5), 76];
    assert.ok((await redPixels(display, id, wrongg)) > 10);
    await chooseFromContextMenu(display, id, [column(20), 50], [...Array(10).fill('Up'), 'Return']);
    await waitFor('"wrongg" ignored', async () => (await redPixels(display, id, wrongg)) === 0, 10000);
    assert.ok((await redPixels(display, id, thiss)) > 10, '"Thiss" is still misspelled');

    // The field's menu ends with the toggle.
    await chooseFromContextMenu(display, id, [800, 50], ['Up', 'Return'], 'spelling-toggle.png');
    await waitFor('the setting kept', () => existsSync(settingsFile(home)) &&
      JSON.parse(readFileSync(settingsFile(home), 'utf8')).spell_checking === false, 10000);
    await click(display, id, 600, 500);
    await waitFor('no underline', async () => (await redPixels(display, id, wrongField)) === 0, 10000);
  });
});
