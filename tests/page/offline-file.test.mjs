// The offline page as a file: what the build and the program rely on when they embed it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { START_TOKEN, TOKEN, readTemplate, repoRoot } from './harness.mjs';

const page = readTemplate();

test('the page is ASCII only', () => {
  const bytes = Buffer.from(page, 'latin1');
  const offending = [...bytes.entries()].filter(([, byte]) => byte > 0x7e || (byte < 0x20 && byte !== 0x0a));
  assert.deepEqual(offending.slice(0, 5), [], 'offsets and values of bytes outside printable ASCII');
});

test('the placeholder token appears exactly once, as the value of APP_URL', () => {
  assert.equal(page.split(TOKEN).length - 1, 1);
  assert.equal(page.split('__ZELK_APP_URL__').length - 1, 1);
  assert.match(page, /\bvar APP_URL = "__ZELK_APP_URL__";/);
});

test('the start token appears exactly once, as the value of START', () => {
  assert.equal(page.split(START_TOKEN).length - 1, 1);
  assert.equal(page.split('__ZELK_START__').length - 1, 1);
  assert.match(page, /\bvar START = "__ZELK_START__";/);
});

test('there is exactly one inline script, last in the body', () => {
  const opening = page.match(/<script\b[^>]*>/gi) ?? [];
  assert.deepEqual(opening, ['<script>']);
  assert.equal(page.split('</script>').length - 1, 1);
  assert.match(page, /<\/script>\s*<\/body>\s*<\/html>\s*$/);
});

test('the page loads nothing from outside', () => {
  const cases = [
    { name: 'an absolute URL', pattern: /[a-z][a-z0-9+.-]*:\/\//i },
    { name: 'a protocol-relative URL', pattern: /["'(]\s*\/\//u },
    { name: 'a src, href, srcset, action, poster or data attribute', pattern: /\s(?:src|href|srcset|action|poster|data|xlink:href)\s*=/i },
    { name: 'a CSS url() or @import', pattern: /(?<![\w.])url\s*\(|@import/ },
    { name: 'an element that fetches', pattern: /<(?:link|img|iframe|object|embed|video|audio|source|base|image|use)\b/i },
    { name: 'a script load at run time', pattern: /\bimport\s*\(|importScripts|XMLHttpRequest|WebSocket|EventSource|sendBeacon/ },
  ];
  for (const { name, pattern } of cases) {
    const found = page.match(pattern);
    assert.ok(!found, `${name}: ${found?.[0]}`);
  }
  // The one request the script makes is computed from the application URL.
  assert.equal(page.match(/fetch\(/g).length, 1);
  assert.match(page, /new URL\("\/cdn-cgi\/trace", APP_URL\)/);
});

test('the logo carries the same artwork as the program icon', () => {
  const icon = fs.readFileSync(path.join(repoRoot, 'desktop', 'icons', 'icon.svg'), 'utf8');
  const inner = icon.match(/^<svg\b[^>]*>([\s\S]*)<\/svg>\s*$/)?.[1];
  assert.ok(inner && inner.includes('<path'), 'the icon has an outer svg element around its drawing');
  const logo = page.match(/<svg class="logo"[^>]*>([\s\S]*?<\/svg>)<\/svg>/)?.[1];
  assert.equal(logo, inner);
});
