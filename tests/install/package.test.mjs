// The Debian package: built with cpack, inspected with dpkg-deb, unpacked into a throwaway root
// with `dpkg -x` (never installed into the system), and its program started from there under
// Xvfb with openbox, closed through the window manager, and checked for exit status 0.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  closeWindow, mainWindow, makeHome, programEnv, startDisplay, waitFor, x,
} from '../e2e/harness.mjs';
import { build, dynamicSection, exec, expectedFiles, listFiles, programFiles, readDesktopEntry } from './installed.mjs';

const { dir, source, appId, version, scheme, packageName, maintainer, privateLibDir } = build();
let work;
let deb;
let root;

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'zelk-package-'));
  await exec('cpack', ['--config', join(dir, 'CPackConfig.cmake'), '-B', join(work, 'out')], { maxBuffer: 1 << 24 });
  deb = join(work, 'out', `${packageName}_${version}_amd64.deb`);
  root = join(work, 'root');
  await exec('dpkg', ['-x', deb, root]);
});

after(() => rmSync(work, { recursive: true, force: true }));

const field = async (name) => (await exec('dpkg-deb', ['-f', deb, name])).stdout.trim();

test('the package is <package name>_<version>_amd64.deb and says what it is', async (t) => {
  assert.ok(existsSync(deb), `cpack made ${deb}`);
  const cases = [
    ['Package', packageName],
    ['Maintainer', maintainer],
    ['Version', version],
    ['Architecture', 'amd64'],
  ];
  for (const [name, value] of cases) {
    await t.test(name, async () => assert.equal(await field(name), value));
  }
  assert.match(await field('Description'), /^ZELK desktop app\n /);
});

test('the package holds the installed files under /usr with their modes, and nothing else', async () => {
  const { stdout } = await exec('dpkg-deb', ['-c', deb]);
  const files = stdout
    .split('\n')
    .filter((line) => line.startsWith('-'))
    .map((line) => {
      const [perms] = line.split(/\s+/);
      const path = line.slice(line.indexOf('./') + 2);
      const mode = [...perms.slice(1, 10)].reduce((m, c) => (m << 1) | (c === '-' ? 0 : 1), 0);
      return { path, mode };
    })
    .sort((a, b) => a.path.localeCompare(b.path));
  const expected = expectedFiles(appId).map((f) => ({ ...f, path: `usr/${f.path}` }));
  assert.deepEqual(files, expected);
  assert.deepEqual(listFiles(join(root, 'usr')), expectedFiles(appId), 'dpkg -x unpacks the same files');
  assert.equal(readDesktopEntry(join(root, 'usr/share/applications', `${appId}.desktop`)).get('Exec'), '/usr/bin/zelk-desktop %u');
});

test('once the desktop database is updated, as the system does when a package adds an entry, the entry handles the links', async () => {
  // desktop-file-utils' trigger runs update-desktop-database on /usr/share/applications; here it
  // runs on the unpacked folder.
  const applications = join(root, 'usr/share/applications');
  await exec('update-desktop-database', [applications]);
  const cache = readFileSync(join(applications, 'mimeinfo.cache'), 'utf8');
  assert.match(cache, new RegExp(`^x-scheme-handler/${scheme}=${appId.replaceAll('.', '\\.')}\\.desktop;$`, 'm'));
  rmSync(join(applications, 'mimeinfo.cache'));
});

// Debian's own checker has nothing to object to and nothing to warn of: a machine-readable
// copyright file, a changelog, a manual page, the hardening flags, no maintainer scripts (the
// extensions sit in a private folder, which needs no ldconfig run), so that removing the package
// leaves nothing behind.
test('lintian finds no error and no warning, and the package has no maintainer scripts', async () => {
  const ran = await exec('lintian', ['--no-cfg', '--pedantic', deb], { maxBuffer: 1 << 24 })
    .then((result) => ({ code: 0, ...result }), (error) => error);
  assert.ok(ran.code === 0 || ran.code === 1, `lintian ran to its end: ${ran.code} ${ran.stderr}`);
  const { stdout } = ran;
  const tags = stdout.split('\n').filter(Boolean);
  assert.deepEqual(tags.filter((tag) => /^[EW]: /.test(tag)), [], stdout);
  const control = join(work, 'control');
  await exec('dpkg-deb', ['--control', deb, control]);
  const scripts = readdirSync(control).filter((f) => /^(pre|post)(inst|rm)$/.test(f));
  assert.deepEqual(scripts, []);
});

// A build for a real server carries its maker: the package's name, maintainer and vendor are
// values of the configure step, and every document of the package follows them.
test('the package name, maintainer and vendor come from the configure step', async () => {
  const tree = mkdtempSync(join(tmpdir(), 'zelk-maker-'));
  try {
    await exec('cmake', ['-S', source, '-B', tree, '-G', 'Ninja', '-DZELK_BUILD_TESTS=OFF', '-DZELK_BUILD_BENCH=OFF',
      '-DZELK_APP_HOST=zelk.acme.example', '-DZELK_PACKAGE_NAME=acme-zelk', '-DZELK_VENDOR=Acme Ltd',
      '-DZELK_MAINTAINER=Acme Desk <desk@acme.example>'], { maxBuffer: 1 << 24 });
    const cpack = readFileSync(join(tree, 'CPackConfig.cmake'), 'utf8');
    for (const [name, value] of [
      ['CPACK_PACKAGE_NAME', 'acme-zelk'],
      ['CPACK_PACKAGE_VENDOR', 'Acme Ltd'],
      ['CPACK_DEBIAN_PACKAGE_MAINTAINER', 'Acme Desk <desk@acme.example>'],
      ['CPACK_DEBIAN_PACKAGE_HOMEPAGE', 'https://zelk.acme.example/'],
    ]) {
      assert.ok(cpack.includes(`set(${name} "${value}")`), `${name} is ${value}`);
    }
    const staged = (file) => readFileSync(join(tree, 'packaging', file), 'utf8');
    assert.match(staged('copyright'), /^Upstream-Contact: Acme Desk <desk@acme\.example>$/m);
    assert.match(staged('copyright'), /^Copyright: \d{4} Acme Ltd$/m);
    assert.match(staged('changelog'), /^acme-zelk \(/);
    assert.match(staged('changelog'), /^ -- Acme Desk <desk@acme\.example>  \w{3}, \d\d \w{3} \d{4} /m);
    assert.match(staged(`${appId}.metainfo.xml`), /<developer_name>Acme Ltd<\/developer_name>/);
    const refused = await exec('cmake', ['-S', source, '-B', tree, '-DZELK_MAINTAINER=nobody']).then(() => null, (error) => error);
    assert.ok(refused, 'a maintainer without an address is refused');
    assert.match(refused.stderr, /ZELK_MAINTAINER must read "Name <address>"/);
  } finally {
    rmSync(tree, { recursive: true, force: true });
  }
});

// The Debian package that ships the file the dynamic linker would load for a soname.
async function packageOfSoname(soname) {
  const { stdout } = await exec('ldconfig', ['-p']);
  const line = stdout.split('\n').find((l) => l.trim().startsWith(`${soname} (`) && l.includes('x86-64'));
  assert.ok(line, `ldconfig knows ${soname}`);
  const path = line.slice(line.indexOf('=> ') + 3).trim();
  const { stdout: real } = await exec('readlink', ['-f', path]);
  for (const candidate of [path, real.trim(), path.replace(/^\/lib\//, '/usr/lib/'), path.replace(/^\/usr\/lib\//, '/lib/')]) {
    try {
      const { stdout: owner } = await exec('dpkg', ['-S', candidate]);
      return owner.split(':')[0];
    } catch {
      // merged /usr: the package may list the other spelling of the path
    }
  }
  throw new Error(`no package ships ${soname} (${path})`);
}

test('Depends names the package of every library the program and the extension link', async (t) => {
  const depends = (await field('Depends')).split(',').map((d) => d.trim().split(/[\s(]/)[0]);
  const sonames = new Set();
  for (const file of programFiles().map((f) => `usr/${f}`)) {
    for (const soname of (await dynamicSection(join(root, file))).needed) sonames.add(soname);
  }
  for (const soname of [...sonames].sort()) {
    await t.test(soname, async () => {
      const owner = await packageOfSoname(soname);
      assert.ok(depends.includes(owner), `Depends lists ${owner}; it is: ${depends.join(', ')}`);
    });
  }
  assert.ok(depends.includes('libwebkit2gtk-4.1-0') && depends.includes('libgtk-3-0'));
});

test('Recommends names what the window\'s features need at run time', async () => {
  // Each alternative of each entry, by its package name.
  const recommends = (await field('Recommends')).split(/[,|]/).map((d) => d.trim().split(/[\s(]/)[0]);
  for (const wanted of ['hunspell-en-us', 'gstreamer1.0-plugins-good', 'gstreamer1.0-pipewire']) {
    assert.ok(recommends.includes(wanted), `Recommends lists ${wanted}; it is: ${recommends.join(', ')}`);
  }
});

// The default build's program tries to reach its application host; a network namespace of its
// own (loopback only) keeps those attempts on this machine. The X server is reached through its
// socket file, which a network namespace does not hide.
async function isolation() {
  for (const args of [['-n'], ['-r', '-n']]) {
    try {
      await exec('unshare', [...args, 'true']);
      return args;
    } catch {
      // not permitted here: try the next form
    }
  }
  return null;
}

// Every descendant process of `pid`, from /proc.
function descendants(pid) {
  const parents = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // the process ended meanwhile
    }
  }
  const out = [];
  const walk = (p) => {
    for (const [child, parent] of parents) {
      if (parent === p) {
        out.push(child);
        walk(child);
      }
    }
  };
  walk(pid);
  return out;
}

const mapsFile = (pid, file) => {
  try {
    return readFileSync(`/proc/${pid}/maps`, 'utf8').includes(file);
  } catch {
    return false;
  }
};

// The images of a _NET_WM_ICON property as xprop prints it: width, height, then ARGB pixels.
function windowIcons(text) {
  const numbers = (text.split('=')[1] ?? '').split(',').map((n) => Number(n.trim())).filter((n) => Number.isFinite(n));
  const icons = [];
  for (let i = 0; i + 2 <= numbers.length;) {
    const [width, height] = numbers.slice(i, i + 2);
    icons.push({ width, height, argb: numbers.slice(i + 2, i + 2 + width * height) });
    i += 2 + width * height;
  }
  return icons;
}

async function rgba(png) {
  const { stdout } = await exec('convert', [png, 'rgba:-'], { encoding: 'buffer' });
  return stdout;
}

// Pixels whose alpha differs, or whose colour differs by more than rounding where visible.
function differingPixels(argb, rgbaBytes) {
  let differing = Math.abs(argb.length - rgbaBytes.length / 4);
  for (let p = 0; p < Math.min(argb.length, rgbaBytes.length / 4); p++) {
    const v = argb[p];
    const [a, r, g, b] = [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
    const [R, G, B, A] = rgbaBytes.subarray(p * 4, p * 4 + 4);
    if (a !== A || (A > 0 && (Math.abs(r - R) > 2 || Math.abs(g - G) > 2 || Math.abs(b - B) > 2))) differing++;
  }
  return differing;
}

test('the unpacked program shows its window with the entry\'s class and icon, loads its own GUI library and extension, and exits with 0 when closed', async (t) => {
  const unshare = await isolation();
  if (!unshare) {
    t.skip('no network namespace can be made here, and the program must not reach the network');
    return;
  }
  const program = join(root, 'usr/bin/zelk-desktop');
  const extension = join(root, 'usr', privateLibDir, 'web-extensions/libzelk-page-messages.so');
  const gui = join(root, 'usr', privateLibDir, 'libzelk-gui.so');
  const entry = readDesktopEntry(join(root, 'usr/share/applications', `${appId}.desktop`));
  const display = await startDisplay();
  const home = makeHome();
  const env = { ...programEnv(display.display, home), XDG_DATA_DIRS: `${join(root, 'usr/share')}:/usr/share` };
  const child = spawn('unshare', [...unshare, '--', program], { env, cwd: home.home, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal, stderr })));
  try {
    const id = await mainWindow(display.display, { exited });
    const wmClass = await x(display.display, 'xprop', '-id', id, 'WM_CLASS');
    const [instance, klass] = [...wmClass.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    assert.equal(instance, entry.get('StartupWMClass'), 'the window\'s WM_CLASS instance');
    assert.equal(klass, entry.get('StartupWMClass'), 'the window\'s WM_CLASS class');
    const icons = windowIcons(await x(display.display, 'xprop', '-id', id, '-notype', '32c', '_NET_WM_ICON'));
    const small = icons.find((i) => i.width === 32 && i.height === 32);
    assert.ok(small, `a 32x32 window icon among ${icons.map((i) => `${i.width}x${i.height}`).join(', ')}`);
    const installed = await rgba(join(root, 'usr/share/icons/hicolor/32x32/apps', `${entry.get('Icon')}.png`));
    assert.equal(differingPixels(small.argb, installed), 0, 'the window icon is the entry\'s 32x32 icon');
    await waitFor('a web process with the unpacked extension', () =>
      descendants(child.pid).some((pid) => mapsFile(pid, extension)));
    assert.ok([child.pid, ...descendants(child.pid)].some((pid) => mapsFile(pid, gui)), 'the program runs on the unpacked GUI library');
    const web = descendants(child.pid).filter((pid) => mapsFile(pid, extension));
    assert.deepEqual(web.filter((pid) => mapsFile(pid, gui)), [], 'its web processes load the extensions only');
    await closeWindow(display.display, id);
    const { code, signal } = await exited;
    assert.equal(signal, null, stderr);
    assert.equal(code, 0, stderr);
  } finally {
    child.kill('SIGKILL');
    await display.stop();
    home.remove();
  }
});
