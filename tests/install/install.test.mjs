// `cmake --install` into a throwaway prefix: the files it puts there, and the desktop entry and
// AppStream metainfo that a desktop reads to show the program with its name and icon.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import {
  ICONS, build, dynamicSection, exec, expectedFiles, iconPath, listFiles, pngSize, programFiles, readDesktopEntry,
  validateDesktopEntry, validateMetainfo, xmlTexts,
} from './installed.mjs';

const { dir, appId, version, icons, scheme, privateLibDir } = build();
let prefix;
const entryFile = () => join(prefix, 'share/applications', `${appId}.desktop`);
const metainfoFile = () => join(prefix, 'share/metainfo', `${appId}.metainfo.xml`);

before(async () => {
  // A prefix other than the default, so that anything fixed at configure time shows up wrong,
  // and with a space in it, which the entry's command line must quote.
  prefix = mkdtempSync(join(tmpdir(), 'zelk install-'));
  await exec('cmake', ['--install', dir, '--prefix', prefix, '--component', 'desktop']);
});

after(() => rmSync(prefix, { recursive: true, force: true }));

test('installs the program, its GUI library and web-process extensions, the entry, the icons and the metainfo, and nothing else', () => {
  assert.deepEqual(listFiles(prefix), expectedFiles(appId));
});

test('the icons are in the hicolor theme at every size a desktop asks for, and as a drawing', () => {
  const hicolor = join(prefix, 'share/icons/hicolor');
  assert.deepEqual(readdirSync(hicolor).sort(), ['128x128', '16x16', '24x24', '256x256', '32x32', '48x48', '64x64', 'scalable']);
});

test('each icon is its source file, in the hicolor folder of its real size', async (t) => {
  for (const icon of ICONS) {
    await t.test(icon.size, () => {
      const installed = join(prefix, iconPath(appId, icon));
      assert.ok(readFileSync(installed).equals(readFileSync(join(icons, icon.source))), 'the same bytes as the source');
      if (icon.size === 'scalable') {
        assert.match(readFileSync(installed, 'utf8'), /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="(\d+)" height="\1"/);
      } else {
        const side = Number(icon.size.split('x')[0]);
        assert.deepEqual(pngSize(installed), { width: side, height: side });
      }
    });
  }
});

test('the desktop entry passes desktop-file-validate with nothing to say', async () => {
  assert.deepEqual(await validateDesktopEntry(entryFile()), []);
});

test('the desktop entry names the program by its installed path (quoted in Exec), its icon, its window class and its links', async (t) => {
  const entry = readDesktopEntry(entryFile());
  const program = join(prefix, 'bin/zelk-desktop');
  const cases = [
    ['Type', 'Application'],
    ['Name', 'ZELK'],
    ['Exec', `"${program}" %u`],
    ['MimeType', `x-scheme-handler/${scheme};`],
    ['TryExec', program],
    ['Icon', appId],
    ['StartupWMClass', appId],
    ['StartupNotify', 'true'],
    ['Version', '1.4'],
    ['X-GNOME-SingleWindow', 'true'],
    ['Terminal', 'false'],
    ['Categories', 'Network;'],
  ];
  for (const [key, value] of cases) {
    await t.test(key, () => assert.equal(entry.get(key), value));
  }
  assert.ok(statSync(program).mode & 0o111, 'Exec names an executable file');
});

test('the metainfo passes appstreamcli validate --no-net, alone and with the installed entry', async (t) => {
  for (const [name, path, tree] of [['validate', metainfoFile(), false], ['validate-tree', prefix, true]]) {
    await t.test(name, async () => {
      const { code, problems } = await validateMetainfo(path, { tree });
      assert.deepEqual(problems, []);
      assert.equal(code, 0);
    });
  }
});

test('the metainfo names the application, its summary, its release and the entry that launches it', () => {
  const xml = readFileSync(metainfoFile(), 'utf8');
  assert.match(xml, /<component type="desktop-application">/);
  assert.deepEqual(xmlTexts(xml, 'id').map((e) => e.text), [appId]);
  assert.deepEqual(xmlTexts(xml, 'name').map((e) => e.text), ['ZELK']);
  assert.deepEqual(xmlTexts(xml, 'summary').map((e) => e.text), ['ZELK desktop app']);
  const launchables = xmlTexts(xml, 'launchable');
  assert.deepEqual(launchables.map((e) => e.text), [basename(entryFile())]);
  assert.match(launchables[0].attributes, /type="desktop-id"/);
  const releases = [...xml.matchAll(/<release\s([^>]*)\/?>/g)].map((m) => m[1]);
  assert.equal(releases.length, 1);
  assert.match(releases[0], new RegExp(`version="${version.replaceAll('.', '\\.')}"`));
  assert.match(releases[0], /date="\d{4}-\d{2}-\d{2}"/);
});

test('the installed program and its libraries carry no run path, so nothing points into the build tree', async (t) => {
  for (const file of programFiles()) {
    await t.test(file, async () => {
      const { needed, runPaths } = await dynamicSection(join(prefix, file));
      assert.deepEqual(runPaths, []);
      assert.ok(needed.length > 0, 'a dynamically linked file');
    });
  }
});

test('the program itself links no toolkit and no engine, which only its GUI library links, so a later copy loads neither', async (t) => {
  const toolkit = /^lib(gtk-3|gdk-3|webkit2gtk-4\.1|javascriptcoregtk-4\.1|soup-3\.0|cairo|pango)/;
  const program = (await dynamicSection(join(prefix, 'bin/zelk-desktop'))).needed;
  const library = (await dynamicSection(join(prefix, privateLibDir, 'libzelk-gui.so'))).needed;
  await t.test('bin/zelk-desktop', () => assert.deepEqual(program.filter((n) => toolkit.test(n)), []));
  await t.test(`${privateLibDir}/libzelk-gui.so`, () => {
    for (const soname of ['libgtk-3.so.0', 'libwebkit2gtk-4.1.so.0']) assert.ok(library.includes(soname), soname);
  });
});
