// Shared pieces of the offline page tests: the page file and how the program fills it, a local
// HTTP server standing in for the application host, the system's Chromium, and a page set up
// the way the main window shows it (about:blank, window.ipc defined before the page runs, and
// a paused fake clock so the 8 s and 15 s timers move only when a test says so).
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const TOKEN = '"__ZELK_APP_URL__"';
export const START_TOKEN = '"__ZELK_START__"';
export const RESULT_SCRIPT_PREFIX = 'window.__zelkProbeResult && window.__zelkProbeResult(';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, '..', '..');

export function pageFile() {
  return process.env.ZELK_OFFLINE_PAGE || path.join(repoRoot, 'src', 'offline.html');
}

export function readTemplate() {
  return fs.readFileSync(pageFile(), 'latin1');
}

// The program writes the URL as a JavaScript string literal; for the plain URLs used here that
// is exactly what JSON.stringify produces. The URL is the application's at the first start, and
// the address to return to after a lost connection; `wait` is how the program fills the page
// after repeated failures.
export function fillPage(template, appUrl, { wait = false } = {}) {
  if (/["\\<\u0000-\u001f]/.test(appUrl)) throw new Error(`not a plain URL: ${appUrl}`);
  const page = template.split(TOKEN).join(JSON.stringify(appUrl));
  return wait ? page.split(START_TOKEN).join('"offline"') : page;
}

export function resultScript(ok) {
  return `${RESULT_SCRIPT_PREFIX}${ok ? 'true' : 'false'})`;
}

export function screenshotDir() {
  const dir = process.env.ZELK_PAGE_SCREENSHOTS || path.join(os.tmpdir(), 'zelk-page-screenshots');
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

function findChromium() {
  if (process.env.ZELK_CHROMIUM) return process.env.ZELK_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not here
      }
    }
  }
  throw new Error('Chromium not found: set ZELK_CHROMIUM or put chromium on PATH');
}

export function launchBrowser() {
  // playwright-core passes --no-sandbox itself; the rest keeps Chromium off the closed network.
  // The test server is on loopback, which Chromium's local-network checks would refuse to a
  // page at about:blank; the application host is a public one, so those checks are off here.
  return chromium.launch({
    executablePath: findChromium(),
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--disable-features=LocalNetworkAccessChecks',
    ],
  });
}

// What the application host's /cdn-cgi/trace does, one behaviour per server.
export const probeAnswers = {
  ok: (req, res) => {
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end('h=app\nfl=1\n');
  },
  signin: (req, res) => {
    res.writeHead(302, { location: '/signin' });
    res.end();
  },
  error: (req, res) => {
    res.writeHead(500, { 'content-type': 'text/plain' });
    res.end('internal error');
  },
  drop: (req) => {
    req.socket.destroy();
  },
  hang: () => {},
};

export async function startServer(answer) {
  const probeHits = [];
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url, 'http://127.0.0.1');
    if (pathname === '/cdn-cgi/trace') {
      probeHits.push({ method: req.method, headers: req.headers });
      answer(req, res);
      return;
    }
    if (pathname === '/app/' || pathname === '/signin') {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end(`<!DOCTYPE html><title>${pathname}</title>`);
      return;
    }
    res.writeHead(404);
    res.end();
  });
  const sockets = new Set();
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    appUrl: `${origin}/app/`,
    probeUrl: `${origin}/cdn-cgi/trace`,
    probeHits,
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

export function delay(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function waitFor(what, condition, timeoutMs = 5000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await delay(15);
  }
}

const CLOCK_START = Date.parse('2025-01-06T09:00:00Z');

// ipc: 'channel' gives the page a frozen, read-only window.ipc whose postMessage records the
// text; 'none' leaves it out; 'broken' defines one whose postMessage is not a function.
export async function openPage(browser, { template, ipc = 'channel', colorScheme = 'light', requests } = {}) {
  const context = await browser.newContext({ colorScheme, viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const posted = [];
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  if (requests) page.on('request', (request) => requests.push(request.url()));
  if (ipc === 'channel') {
    await page.exposeFunction('__testRecordIpc', (text) => {
      posted.push(text);
    });
  }
  await page.addInitScript((kind) => {
    if (kind === 'none') return;
    const record = window.__testRecordIpc;
    const channel = kind === 'channel'
      ? { postMessage: (text) => { record(String(text)); } }
      : { postMessage: 'not a function' };
    Object.defineProperty(window, 'ipc', {
      value: Object.freeze(channel),
      writable: false,
      configurable: false,
      enumerable: true,
    });
  }, ipc);
  await page.clock.install({ time: CLOCK_START });
  await page.goto('about:blank');
  await page.clock.pauseAt(CLOCK_START + 1000);
  // Taken before the page runs: a reachable server makes it navigate away at once.
  const historyLength = await page.evaluate(() => history.length);
  await page.setContent(template);
  return { context, page, posted, pageErrors, historyLength };
}

// Which block shows, and whether Retry is disabled; null once the page has navigated away.
export async function pageState(page) {
  return page.evaluate(() => {
    const connecting = document.getElementById('connecting');
    const offline = document.getElementById('offline');
    const retry = document.getElementById('retry');
    if (!connecting || !offline || !retry) return null;
    const shown = [];
    if (!connecting.classList.contains('hidden')) shown.push('connecting');
    if (!offline.classList.contains('hidden')) shown.push('offline');
    return { shown: shown.join('+') || 'nothing', retryDisabled: retry.disabled };
  });
}

export async function waitForState(page, shown, timeoutMs = 5000) {
  return waitFor(`the ${shown} state`, async () => {
    const state = await pageState(page);
    return state && state.shown === shown ? state : null;
  }, timeoutMs);
}
