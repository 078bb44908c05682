// Helpers shared by the install and package tests: the layout the install rules promise, and
// readers for the files a desktop consumes.
import { execFile } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { promisify } from 'node:util';

export const exec = promisify(execFile);

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
}

export const build = () => ({
  dir: required('ZELK_BUILD_DIR'),
  source: required('ZELK_SOURCE_DIR'),
  appId: required('ZELK_APP_ID'),
  version: required('ZELK_VERSION'),
  icons: required('ZELK_ICONS_DIR'),
  packageName: required('ZELK_PACKAGE_NAME'),
  maintainer: required('ZELK_MAINTAINER'),
  privateLibDir: required('ZELK_PRIVATE_LIBDIR'),
  scheme: required('ZELK_URL_SCHEME'),
});

// The program, its GUI library and the web-process extensions, relative to the prefix.
export const programFiles = () => {
  const { privateLibDir } = build();
  return ['bin/zelk-desktop', `${privateLibDir}/libzelk-gui.so`, `${privateLibDir}/web-extensions/libzelk-page-messages.so`,
    `${privateLibDir}/web-extensions/libzelk-frames.so`];
};

// Every file under the prefix, relative to it, with its mode; the icon sizes with their sources.
export function expectedFiles(appId) {
  const { packageName, privateLibDir } = build();
  return [
    { path: 'bin/zelk-desktop', mode: 0o755 },
    { path: `${privateLibDir}/web-extensions/libzelk-frames.so`, mode: 0o644 },
    { path: `${privateLibDir}/web-extensions/libzelk-page-messages.so`, mode: 0o644 },
    { path: `${privateLibDir}/libzelk-gui.so`, mode: 0o644 },
    { path: `share/applications/${appId}.desktop`, mode: 0o644 },
    ...ICONS.map((icon) => ({ path: iconPath(appId, icon), mode: 0o644 })),
    { path: `share/metainfo/${appId}.metainfo.xml`, mode: 0o644 },
    { path: `share/doc/${packageName}/copyright`, mode: 0o644 },
    { path: `share/doc/${packageName}/changelog.gz`, mode: 0o644 },
    { path: 'share/man/man1/zelk-desktop.1.gz', mode: 0o644 },
  ].sort((a, b) => a.path.localeCompare(b.path));
}

// The hicolor icons: the folder of each, and its source in desktop/icons.
export const ICONS = [
  { size: '16x16', source: 'hicolor/16x16.png' },
  { size: '24x24', source: 'hicolor/24x24.png' },
  { size: '32x32', source: '32x32.png' },
  { size: '48x48', source: 'hicolor/48x48.png' },
  { size: '64x64', source: 'hicolor/64x64.png' },
  { size: '128x128', source: '128x128.png' },
  { size: '256x256', source: '128x128@2x.png' },
  { size: 'scalable', source: 'icon.svg' },
];

export const iconPath = (appId, icon) =>
  `share/icons/hicolor/${icon.size}/apps/${appId}${icon.source.slice(icon.source.lastIndexOf('.'))}`;

export function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const full = join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else out.push({ path: relative(root, full), mode: statSync(full).mode & 0o777 });
    }
  };
  walk(root);
  return out.sort((a, b) => a.path.localeCompare(b.path));
}

// Width and height from a PNG's IHDR chunk.
export function pngSize(file) {
  const bytes = readFileSync(file);
  const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  if (!bytes.subarray(0, 8).equals(signature) || bytes.toString('latin1', 12, 16) !== 'IHDR') {
    throw new Error(`${file} is not a PNG`);
  }
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

// The [Desktop Entry] group as a key-to-value map (no locales are used).
export function readDesktopEntry(file) {
  const entry = new Map();
  let group = null;
  for (const line of readFileSync(file, 'utf8').split('\n')) {
    if (line === '' || line.startsWith('#')) continue;
    const header = line.match(/^\[(.+)\]$/);
    if (header) {
      group = header[1];
      continue;
    }
    if (group !== 'Desktop Entry') continue;
    const eq = line.indexOf('=');
    entry.set(line.slice(0, eq), line.slice(eq + 1));
  }
  return entry;
}

// Runs desktop-file-validate; returns every line it printed.
export async function validateDesktopEntry(file) {
  let output;
  try {
    const { stdout, stderr } = await exec('desktop-file-validate', [file]);
    output = stdout + stderr;
  } catch (error) {
    if (error.code === 'ENOENT' || typeof error.stdout !== 'string') throw error;
    output = error.stdout + error.stderr;
  }
  return output.split('\n').filter(Boolean);
}

// Runs appstreamcli validate --no-net on a metainfo file, or validate-tree on an install
// prefix (which also checks the desktop entry the metainfo launches); returns its exit status
// and its errors and warnings.
export async function validateMetainfo(path, { tree = false } = {}) {
  let code = 0;
  let output;
  try {
    const { stdout, stderr } = await exec('appstreamcli', [tree ? 'validate-tree' : 'validate', '--no-net', path]);
    output = stdout + stderr;
  } catch (error) {
    if (error.code === 'ENOENT' || typeof error.stdout !== 'string') throw error;
    code = error.code;
    output = error.stdout + error.stderr;
  }
  return { code, problems: output.split('\n').filter((line) => /^\s*[EW]:/.test(line)) };
}

// The text of each element named `tag` in a small XML file (no nesting of the same tag).
export function xmlTexts(xml, tag) {
  return [...xml.matchAll(new RegExp(`<${tag}(\\s[^>]*)?>([^<]*)</${tag}>`, 'g'))].map((m) => ({
    attributes: m[1] ?? '',
    text: m[2].trim(),
  }));
}

// The shared libraries a file asks for, and whether it carries a run path.
export async function dynamicSection(file) {
  const { stdout } = await exec('readelf', ['-d', '-W', file]);
  return {
    needed: [...stdout.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]),
    runPaths: [...stdout.matchAll(/\((?:RPATH|RUNPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]/g)].map((m) => m[1]),
  };
}
