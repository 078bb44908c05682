// Runs the real program headless: its own Xvfb (and openbox where the window manager matters),
// its own home and XDG folders, a fake default URL handler that records what is opened
// externally, and a local stand-in for the ZELK server on the port the e2e build points at.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, readdirSync, existsSync, rmSync, chmodSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const exec = promisify(execFile);

// The build's block of test ports (cmake/ZelkTestPorts.cmake), which its program is built
// for: the file sits beside the programs' folder.
function testPortBase() {
  const file = process.env.ZELK_E2E_BIN && resolve(process.env.ZELK_E2E_BIN, '..', 'test-port-base');
  return file && existsSync(file) ? Number(readFileSync(file, 'utf8')) : NaN;
}
const PORT_BASE = testPortBase();
export const APP_PORT = PORT_BASE;
export const FOREIGN_PORT = PORT_BASE + 1;
// A port of the block that nothing listens on.
export const CLOSED_PORT = PORT_BASE + 9;
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function programPath(name = 'zelk-desktop') {
  const dir = process.env.ZELK_E2E_BIN;
  if (!dir) throw new Error('ZELK_E2E_BIN is not set');
  return resolve(dir, name);
}

export async function waitFor(what, predicate, timeoutMs = 20000, stepMs = 100) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await predicate();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

// `promise`, or `fallback()` once `ms` have passed without it: a bound on a wait, never a pause.
export async function within(promise, ms, fallback) {
  let timer;
  const late = new Promise((resolve) => (timer = setTimeout(() => resolve(fallback()), ms)));
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

// Ends a helper process the harness started and waits until it has gone, so that nothing it held
// (a display's lock, a bus's socket) is still held when the next test starts.
async function stopProcess(child) {
  if (!child.pid || child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((done) => child.once('exit', done));
  child.kill('SIGTERM');
  await within(ended, 5000, () => child.kill('SIGKILL') && ended);
}

// A headless X server with its own display number, and optionally openbox on it. On a busy
// machine either may fail to come up; what one attempt started is stopped before the next, so
// that no server is left to keep the test process alive.
export async function startDisplay({ windowManager = true } = {}) {
  for (let attempt = 1; ; attempt++) {
    try {
      return await startDisplayOnce(windowManager);
    } catch (error) {
      if (attempt === 3) throw error;
    }
  }
}

// Xvfb's -displayfd picks a number by the sockets of its own network namespace and takes no lock,
// so servers of tests in other namespaces got the same number and replaced each other's socket
// file, which a client in yet another namespace connects through. A number given on the command
// line is locked in /tmp first, which every namespace shares.
async function startDisplayOnce(windowManager) {
  for (let tries = 1; ; tries++) {
    const number = 1000 + Math.floor(Math.random() * 29000);
    if (existsSync(`/tmp/.X${number}-lock`)) continue;
    const started = await startXvfb(number, windowManager);
    if (started || tries === 20) return started ?? Promise.reject(new Error('no free display for Xvfb'));
  }
}

// The server on `number` and its window manager, or null when another server holds the number.
async function startXvfb(number, windowManager) {
  const display = `:${number}`;
  // -noreset: the probes below are its first clients, and a server that resets when its last
  // client leaves refuses the next one for a moment (the program, where no window manager runs).
  const xvfb = spawn('Xvfb', [display, '-screen', '0', '1920x1080x24', '-nolisten', 'tcp', '-noreset'], { stdio: 'ignore' });
  let ended = null;
  xvfb.on('exit', (code) => (ended = { code }));
  let wm = null;
  const stop = async () => {
    if (wm) await stopProcess(wm);
    await stopProcess(xvfb);
  };
  // A server or window manager that is still starting may hold its clients: ask again rather than wait.
  const root = async (property) => {
    try {
      const { stdout } = await exec('xprop', ['-root', property], { env: { DISPLAY: display }, timeout: 2000 });
      return stdout;
    } catch {
      return null;
    }
  };
  try {
    const up = await waitFor('Xvfb', async () => ended ?? ((await root('RESOURCE_MANAGER')) !== null), 10000, 50);
    if (up !== true) {
      if (existsSync(`/tmp/.X${number}-lock`)) return null;
      throw new Error(`Xvfb ended with ${up.code}`);
    }
    if (windowManager) {
      wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
      await waitFor('openbox', async () => (await root('_NET_SUPPORTING_WM_CHECK'))?.includes('window id'));
    }
    return { display, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// A fresh home with XDG folders and a default handler for the schemes the program opens.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'zelk-e2e-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
    runtime: join(root, 'runtime'),
    opened: join(root, 'opened.log'),
    launches: join(root, 'launches.log'),
    environments: join(root, 'launch-environments'),
  };
  for (const dir of [dirs.home, dirs.config, dirs.data, dirs.cache, dirs.runtime, dirs.environments]) {
    mkdirSync(dir, { recursive: true });
  }
  chmodSync(dirs.runtime, 0o700);
  const recorder = join(root, 'record-url');
  // Besides the URL, the startup notification id that the launch context gave the handler, and
  // the handler's whole environment (written first, a file for each launch).
  writeFileSync(
    recorder,
    `#!/bin/sh\nenv -0 > "$(mktemp '${dirs.environments}/XXXXXX')"\n` +
      `printf '%s\\n' "$1" >> '${dirs.opened}'\nprintf '%s\\n' "$DESKTOP_STARTUP_ID" >> '${dirs.launches}'\n`,
  );
  chmodSync(recorder, 0o755);
  mkdirSync(join(dirs.data, 'applications'), { recursive: true });
  writeFileSync(
    join(dirs.data, 'applications', 'zelk-test-opener.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nNoDisplay=true\nStartupNotify=true\n` +
      'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;x-scheme-handler/sms;\n',
  );
  const schemes = ['http', 'https', 'mailto', 'tel', 'sms'];
  writeFileSync(
    join(dirs.config, 'mimeapps.list'),
    '[Default Applications]\n' + schemes.map((s) => `x-scheme-handler/${s}=zelk-test-opener.desktop\n`).join(''),
  );
  dirs.openedUrls = () => (existsSync(dirs.opened) ? readFileSync(dirs.opened, 'utf8').split('\n').filter(Boolean) : []);
  dirs.launchIds = () => (existsSync(dirs.launches) ? readFileSync(dirs.launches, 'utf8').split('\n').slice(0, -1) : []);
  // Each launched handler's environment, as an object of names and values.
  dirs.launchEnvironments = () => readdirSync(dirs.environments).map((name) => Object.fromEntries(
    readFileSync(join(dirs.environments, name), 'utf8').split('\0').filter(Boolean).map((entry) => {
      const at = entry.indexOf('=');
      return [entry.slice(0, at), entry.slice(at + 1)];
    })));
  // The engine's helper processes may still be writing their caches for a moment.
  dirs.remove = () => {
    try {
      rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch {
      // a leftover temporary folder is not the program's fault
    }
  };
  return dirs;
}

export function programEnv(display, home) {
  return {
    PATH: process.env.PATH,
    DISPLAY: display,
    HOME: home.home,
    XDG_CONFIG_HOME: home.config,
    XDG_DATA_HOME: home.data,
    XDG_CACHE_HOME: home.cache,
    XDG_RUNTIME_DIR: home.runtime,
    NO_AT_BRIDGE: '1',
    LANG: 'C.UTF-8',
  };
}

// Starts a copy of the program; `exited` resolves with { code, signal, stderr }. `env` adds to
// (or, with undefined, takes away from) the program's environment.
export function startProgram(display, home, { name = 'zelk-desktop', args = [], cwd, env = {} } = {}) {
  const environment = { ...programEnv(display, home), ...env };
  for (const key of Object.keys(environment)) if (environment[key] === undefined) delete environment[key];
  const child = spawn(programPath(name), args, {
    env: environment,
    cwd: cwd ?? home.home,
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const exited = new Promise((done) => {
    child.on('exit', (code, signal) => done({ code, signal, stderr }));
    child.on('error', (error) => done({ code: -1, signal: null, stderr: `${stderr}${error.message}` }));
  });
  return { child, exited, stderr: () => stderr };
}

// An X client that does not answer within 30 s fails the test instead of hanging it.
export async function x(display, command, ...args) {
  const { stdout } = await exec(command, args, { env: { ...process.env, DISPLAY: display }, timeout: 30000 });
  return stdout.trim();
}

// Waits for the program's main window; fails at once if the program ends first.
export async function mainWindow(display, program) {
  const ended = program.exited.then((r) => {
    throw new Error(`the program ended before showing its window: ${JSON.stringify(r)}`);
  });
  const [id] = await Promise.race([
    waitFor('the main window', async () => {
      const ids = await zelkWindows(display);
      return ids.length > 0 && ids;
    }),
    ended,
  ]);
  ended.catch(() => {});
  return id;
}

// The program's visible top-level windows, found by their class (the application identifier of
// the build, "example.zelk.desktop" and its variants): their titles follow the page. Dialogs
// of the program count too.
export async function zelkWindows(display) {
  return searchWindows(display, '--class', '^example\\.zelk\\.desktop(\\.|$)');
}

// The visible windows whose title is exactly `title`.
export async function windowsTitled(display, title) {
  return searchWindows(display, '--name', `^${title.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}$`);
}

async function searchWindows(display, ...query) {
  try {
    const out = await x(display, 'xdotool', 'search', '--onlyvisible', ...query);
    return out.split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export async function windowTitle(display, id) {
  return x(display, 'xdotool', 'getwindowname', id);
}

// Waits for a visible window titled exactly `title` (a dialog of the program) and gives its id.
export async function windowTitledShown(display, title, timeoutMs = 20000) {
  const [id] = await waitFor(`the window "${title}"`, async () => {
    const found = await windowsTitled(display, title);
    return found.length > 0 && found;
  }, timeoutMs);
  return id;
}

export async function windowTitledGone(display, title, timeoutMs = 20000) {
  await waitFor(`the window "${title}" to go`, async () => (await windowsTitled(display, title)).length === 0, timeoutMs);
}

// Every title the window takes from now on, its present one first, in order, as the X server
// tells the changes of its _NET_WM_NAME.
export function watchTitles(display, id) {
  const spy = spawn('xprop', ['-spy', '-id', id, '_NET_WM_NAME'], {
    env: { ...process.env, DISPLAY: display, LANG: 'C.UTF-8' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let out = '';
  spy.stdout.on('data', (chunk) => (out += chunk));
  return {
    titles: () => out.split('\n').filter((line) => line.includes(' = "'))
      .map((line) => JSON.parse(line.slice(line.indexOf(' = "') + 3))),
    stop: () => stopProcess(spy),
  };
}

// The window manager's states of the window (_NET_WM_STATE), as "HIDDEN", "MAXIMIZED_VERT"...
export async function windowStates(display, id) {
  const out = await x(display, 'xprop', '-id', id, '_NET_WM_STATE');
  return (out.match(/_NET_WM_STATE_\w+/g) ?? []).map((atom) => atom.slice('_NET_WM_STATE_'.length));
}

// A click of the mouse's `button` at (x0, y0) in the window, through the X server as the user's.
export async function click(display, id, x0, y0, button = 1) {
  await x(display, 'xdotool', 'mousemove', '--window', id, String(x0), String(y0), 'click', String(button));
}

// Opens the context menu at (x0, y0) of the window, waits until it shows, picks an item with
// `keys` and waits until the menu has gone. `shotName` saves a screenshot of the open menu.
export async function chooseFromContextMenu(display, id, [x0, y0], keys, shotName) {
  const before = await zelkWindows(display);
  await click(display, id, x0, y0, 3);
  const [menu] = await waitFor('the context menu', async () => {
    const added = (await zelkWindows(display)).filter((window) => !before.includes(window));
    return added.length > 0 && added;
  }, 10000);
  if (shotName) await shot(display, shotName);
  await x(display, 'xdotool', 'key', '--delay', '100', ...keys);
  await waitFor('the context menu to go', async () => !(await zelkWindows(display)).includes(menu), 10000);
}

export async function geometry(display, id) {
  const out = await x(display, 'xdotool', 'getwindowgeometry', '--shell', id);
  const value = (key) => Number(out.match(new RegExp(`^${key}=(-?\\d+)`, 'm'))[1]);
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
}

// Asks the window manager to close the window, as the title bar's close button does.
export async function closeWindow(display, id) {
  await x(display, 'wmctrl', '-i', '-c', '0x' + Number(id).toString(16));
}

// A small HTTP server that records each request and answers from a route table.
export async function startServer(port, routes) {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({
      method: req.method, url: req.url, host: req.headers.host, authorization: req.headers.authorization,
      headers: req.headers,
    });
    const path = req.url.split('?')[0];
    const route = routes[path] ?? routes['*'];
    if (!route) {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
      return;
    }
    route(req, res);
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    requests,
    seen: (path) => requests.some((r) => r.url.split('?')[0] === path),
    // What pages reported with fetch(`${path}?what`), decoded, in the order they came.
    reports: (path = '/app/report') => requests.filter((r) => r.url.startsWith(`${path}?`))
      .map((r) => decodeURIComponent(r.url.slice(path.length + 1))),
    async stop() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A route that holds each request until the test answers it, for pages that take their next
// step when the test says: `answer(body)` answers the oldest request held, once one came;
// `which(req)` picks the request to answer among those held.
export function heldAnswers() {
  const waiting = [];
  return {
    route: (req, res) => {
      const entry = { req, res };
      waiting.push(entry);
      // A page that went away, or whose request was cancelled, waits no more.
      res.on('close', () => waiting.includes(entry) && waiting.splice(waiting.indexOf(entry), 1));
    },
    async answer(body, type = 'text/plain', which = () => true) {
      await waitFor('a page to wait for the answer', () => waiting.some(({ req }) => which(req)));
      const [{ res }] = waiting.splice(waiting.findIndex(({ req }) => which(req)), 1);
      res.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
      res.end(body);
    },
  };
}

export const html = (body) => (req, res) => {
  res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
  res.end(`<!doctype html><html><head><meta charset="utf-8"><title>app</title></head><body>${body}</body></html>`);
};

export const text = (body, status = 200) => (req, res) => {
  res.writeHead(status, { 'content-type': 'text/plain' });
  res.end(body);
};

// A headless Wayland compositor with a socket of its own in `runtime` (the XDG_RUNTIME_DIR of the
// programs that connect to it). It renders with pixman and offers its screenshot interface
// (--debug), so that tests can see what is on its screen.
export async function startWayland(runtime) {
  const socket = `wayland-zelk-${process.pid}-${Math.floor(Math.random() * 1e6)}`;
  const weston = spawn(
    'weston',
    ['--backend=headless-backend.so', '--use-pixman', `--socket=${socket}`, '--width=1920', '--height=1080', '--idle-time=0',
      '--debug'],
    { env: { PATH: process.env.PATH, XDG_RUNTIME_DIR: runtime, HOME: runtime }, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let log = '';
  weston.stderr.on('data', (chunk) => (log += chunk));
  const failed = await new Promise((resolve) => {
    weston.on('error', () => resolve(true));
    weston.on('exit', () => resolve(true));
    waitFor('the Wayland socket', () => existsSync(join(runtime, socket)), 10000).then(() => resolve(false), () => resolve(true));
  });
  if (failed) {
    weston.kill('SIGKILL');
    throw new Error(`weston did not start: ${log}`);
  }
  return {
    socket,
    log: () => log,
    stop: () => stopProcess(weston),
  };
}

// A session bus of the test's own, with no services to start on demand, for the program and the
// stand-ins it talks to.
export async function startSessionBus(home) {
  return startBus(home, 'session', 'DBUS_SESSION_BUS_ADDRESS');
}

// A system bus of the test's own, likewise.
export async function startSystemBus(home) {
  return startBus(home, 'system', 'DBUS_SYSTEM_BUS_ADDRESS');
}

async function startBus(home, type, variable) {
  const config = join(home.root, `${type}-bus.conf`);
  writeFileSync(config, `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>${type}</type><listen>unix:dir=${home.runtime}</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>`);
  const daemon = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    let text = '';
    daemon.stdout.on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve(text.trim());
    });
    daemon.on('exit', (code) => reject(new Error(`dbus-daemon ended with ${code}`)));
  });
  return {
    env: { [variable]: address },
    stop: () => stopProcess(daemon),
  };
}

// The desktop's notification service, stood in for on the bus (fake_notifications.cpp): what it
// was asked to show and to close, and what a user does with one of them.
export async function startNotificationService(bus, home) {
  const log = join(home.root, 'notifications.log');
  const service = spawn(programPath('zelk-fake-notifications'), [log], {
    env: { ...process.env, ...bus.env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  service.stdout.on('data', (chunk) => (out += chunk));
  await waitFor('the notification service', () => out.includes('ready'), 10000);
  const lines = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
  // "click", "dismiss" or "expire", answered with "clicked", "dismissed" or "expired".
  const act = async (command, done, id) => {
    const before = out.split(done).length;
    service.stdin.write(`${command} ${id}\n`);
    await waitFor(`the ${command}`, () => out.split(done).length > before, 5000);
  };
  return {
    shown: () => lines().filter((line) => 'summary' in line),
    closed: () => lines().filter((line) => 'close' in line).map((line) => line.close),
    click: (id) => act('click', 'clicked', id),
    dismiss: (id) => act('dismiss', 'dismissed', id),
    stop: () => stopProcess(service),
  };
}

// The login manager and the network manager, stood in for on a system bus of the test's own
// (fake_system_services.cpp): `send` gives one of its commands and waits until it was signalled.
export async function startSystemServices(bus) {
  const service = spawn(programPath('zelk-fake-system-services'), [], {
    env: { ...process.env, ...bus.env },
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let out = '';
  service.stdout.on('data', (chunk) => (out += chunk));
  await waitFor('the system services', () => out.includes('ready'), 10000);
  return {
    async send(command) {
      const mark = `done ${command}\n`;
      const before = out.split(mark).length;
      service.stdin.write(`${command}\n`);
      await waitFor(`the services' ${command}`, () => out.split(mark).length > before, 5000, 5);
    },
    stop: () => stopProcess(service),
  };
}

export async function screenshot(display, file) {
  await x(display, 'import', '-window', 'root', file);
  return file;
}

// A screenshot named `name` in ZELK_E2E_SCREENSHOTS, when that is set, taken once the screen has
// stopped changing (a window that just showed may not be drawn yet).
export async function shot(display, name) {
  const dir = process.env.ZELK_E2E_SCREENSHOTS;
  if (!dir) return;
  const file = join(dir, name);
  let last = '';
  await waitFor(`the screen to settle for ${name}`, async () => {
    await screenshot(display, file);
    const { stdout } = await exec('identify', ['-format', '%#', file]);
    const same = stdout === last;
    last = stdout;
    return same;
  }, 10000, 50).catch(() => {});  // a screen that never settles keeps its last picture
}

// A display (with openbox unless `windowManager` is false) and a fresh home for a test's runs of
// the program; `serve(port, routes)` starts a recording server (startServer). The servers, the
// display and the home are stopped and removed after `body`, whose result is returned.
export async function withDisplay({ windowManager = true } = {}, body) {
  const display = await startDisplay({ windowManager });
  const home = makeHome();
  const servers = [];
  const serve = async (port, routes) => {
    const server = await startServer(port, routes);
    servers.push(server);
    return server;
  };
  try {
    return await body({ display: display.display, home, serve, servers });
  } finally {
    for (const server of servers) await server.stop();
    await display.stop();
    home.remove();
  }
}

// The program ends by itself, with status 0, within 15 s.
export async function endsCleanly(program) {
  const { code, signal, stderr } = await within(program.exited, 15000,
    () => ({ code: 'none', signal: null, stderr: 'it did not end' }));
  if (signal !== null || code !== 0) throw new Error(`the program ended with ${code ?? signal}: ${stderr}`);
}

// One run of the program (startProgram's `options`): `body` gets the main window's id and the
// program, the window is then closed as its close button does, and the program must end cleanly.
// Returns what `body` returned.
export async function runProgram(display, home, options, body) {
  const program = startProgram(display, home, options);
  try {
    const id = await mainWindow(display, program);
    const result = await body(id, program);
    await closeWindow(display, id);
    await endsCleanly(program);
    return result;
  } finally {
    program.child.kill('SIGKILL');
  }
}

// The in-window server on APP_PORT and a foreign one on FOREIGN_PORT, both recording every
// request, and the program: runs `body`, then closes the window and expects a clean end.
// `env` adds to the program's environment (see startProgram) and `cwd` is its working folder
// (the home by default); `prepare` runs on the home before the start, `check` after the clean end.
export async function withProgram({ appRoutes = {}, foreignRoutes = {}, windowManager = true, env, cwd, prepare, check }, body) {
  await withDisplay({ windowManager }, async ({ display, home, serve }) => {
    const app = await serve(APP_PORT, { '/cdn-cgi/trace': text('ok'), ...appRoutes });
    const foreign = await serve(FOREIGN_PORT, foreignRoutes);
    prepare?.(home);
    await runProgram(display, home, { env, cwd }, (id, program) => body({ display, home, app, foreign, program, id }));
    check?.(home);
  });
}

// The program alone, for tests that start and stop their servers themselves: `body` gets the
// display, the window id, the program, its home and a list of servers that are stopped at the
// end; the window is then closed and the program must end with status 0.
export async function withProgramAlone(body) {
  await withDisplay({}, async ({ display, home, servers }) => {
    await runProgram(display, home, {}, (id, program) => body({ display, id, servers, program, home }));
  });
}

// Whether the window shows the offline page's "Can't reach ZELK": only then is its Retry button
// on the page, some thousands of pixels of its dark colour, which the connecting state's text has
// under a thousand of.
export async function offlinePageShown(display, id) {
  const { stdout } = await exec('sh', ['-c', 'import -window "$0" png:- | convert png:- -depth 8 -format %c histogram:info:-', id],
    { env: { ...process.env, DISPLAY: display }, timeout: 30000, maxBuffer: 16 * 1024 * 1024 });
  const button = stdout.match(/^\s*(\d+):.*#141414\b/im);
  return Boolean(button && Number(button[1]) > 2000);
}

// Where the notice over the top of the page is in the window ({ left, top, right, bottom }), or
// null: the dark box at the top of the window's middle, where the page must be white (from
// `left`, `width` pixels wide).
export async function noticeBox(display, id, { left = 400, width = 640 } = {}) {
  const file = join(tmpdir(), `zelk-notice-${process.pid}-${Date.now()}.png`);
  try {
    await x(display, 'import', '-window', id, file);
    const { stdout } = await exec('convert', [file, '-crop', `${width}x100+${left}+0`, '+repage', '-colorspace', 'gray',
      '-threshold', '40%', '-negate', '-trim', 'info:-']);
    const m = stdout.match(/ (\d+)x(\d+) \d+x\d+\+(\d+)\+(\d+)/);
    if (!m || Number(m[1]) < 80) return null;
    const [w, h, l, t] = m.slice(1).map(Number);
    return { left: left + l, top: t, right: left + l + w, bottom: t + h };
  } finally {
    rmSync(file, { force: true });
  }
}

// The lines the e2e build writes of its decisions (desktop/src/shell/e2e_events.h) in the home's
// runtime folder: `lines()` all of them so far, `next(pattern, from)` waits for the first line at
// index `from` or later that matches (a RegExp, or a string the line starts with) and answers
// its index.
export function e2eEvents(home) {
  const file = join(home.runtime, 'e2e-events.log');
  const lines = () => (existsSync(file) ? readFileSync(file, 'utf8').split('\n').slice(0, -1) : []);
  const matches = (line, pattern) => (typeof pattern === 'string' ? line.startsWith(pattern) : pattern.test(line));
  return {
    lines,
    async next(pattern, from = 0, timeoutMs = 20000) {
      const found = await waitFor(`the event ${pattern}`, () => {
        const at = lines().findIndex((line, i) => i >= from && matches(line, pattern));
        return at >= 0 ? at + 1 : 0;
      }, timeoutMs, 20);
      return found - 1;
    },
  };
}

// The addresses the program decided to open outside, in order, up to the `nth` opening of
// `marker`, an address a test has it open after everything it checks; the handler must have
// recorded each of them too, in whatever order the launches ended.
export async function openedUpTo(home, marker, nth = 1) {
  const events = e2eEvents(home);
  let at = -1;
  for (let i = 0; i < nth; i++) at = await events.next(`open ${marker}`, at + 1);
  const opened = events.lines().slice(0, at + 1).filter((l) => l.startsWith('open ')).map((l) => l.slice('open '.length));
  await waitFor('the handler for each', () => home.openedUrls().length >= opened.length, 5000);
  const recorded = [...home.openedUrls()].sort();
  if (recorded.join('\n') !== [...opened].sort().join('\n')) {
    throw new Error(`the handler recorded ${JSON.stringify(recorded)}, the program opened ${JSON.stringify(opened)}`);
  }
  return opened;
}
