// ZELK desktop without a display, for scripts/run: the stand-in build under an Xvfb and openbox
// of its own, against the stand-in server, with a recording default handler in place of the
// user's browser. It saves screenshots of the window on the connecting page and on the
// application, checking by their colours that each shows what it should, then closes the
// window and checks that the program exits with 0. With --tour it also follows every link of
// the application page and prints where each one went beside where it should go. Exits 1 on
// any difference.
//
//   ZELK_E2E_BIN=<build>/bin node headless.mjs [server options] [--tour] --shots DIR --log FILE
import { createWriteStream, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  closeWindow, mainWindow, makeHome, sleep, startDisplay, startProgram, startSessionBus, waitFor, x, zelkWindows,
} from '../e2e/harness.mjs';
import { observe, parseOptions, startDemoServer } from './server.mjs';
import { shown } from './shown.mjs';

// A reader that went away (scripts/run | head -3) ends the run; scripts/run stops what it started.
process.stdout.on('error', (error) => process.exit(error.code === 'EPIPE' ? 141 : 1));

const { options, rest } = parseOptions(process.argv.slice(2), { shots: process.cwd(), log: '/dev/null' });
mkdirSync(rest.shots, { recursive: true });
const log = createWriteStream(rest.log);

// The stand-in holds its answer to the offline page's check, so the connecting page stays up
// meanwhile; it answers /tour/next only once the application page has been captured.
let server;
try {
  server = await startDemoServer({
    traceDelayMs: 3000, ...options, log: (line) => log.write(`${line}\n`),
  });
} catch (error) {
  const busy = error.code === 'EADDRINUSE' ? ' (another scripts/run? --port N picks another port)' : '';
  console.error(`The stand-in ZELK server could not listen on port ${options.port ?? 28100}: ${error.message}${busy}`);
  process.exit(1);
}
const { port } = server.options;
console.log(`Started the stand-in ZELK server: http://localhost:${port}/app/ (its requests: ${rest.log})`);

const display = await startDisplay();
const home = makeHome();
// A session bus of the run's own: without one, the desktop libraries start one for the display
// that would outlive the run.
const bus = await startSessionBus(home);
const program = startProgram(display.display, home, { env: bus.env });
console.log('Started ZELK desktop headless, on an Xvfb and openbox of its own');

const SHOWN = {
  app: 'the app', connecting: 'the connecting page', unreachable: 'the offline page ("Can\'t reach ZELK")',
  other: 'neither page', nothing: 'nothing yet',
};

// Captures the window until it shows `page`, then once more after a moment so that late text
// is painted too; resolves with the file, or throws naming what the window showed instead.
async function capture(id, page, file, timeoutMs) {
  let last = 'nothing';
  const grab = async () => {
    await x(display.display, 'import', '-window', id, file);
    last = await shown(file);
    return last === page;
  };
  try {
    await waitFor(SHOWN[page], grab, timeoutMs, 200);
    await sleep(600);
    if (await grab()) return file;
  } catch {
    // reported below with what the window showed
  }
  throw new Error(`the window shows ${SHOWN[last]} instead of ${SHOWN[page]}: ${file}`);
}

let failed = false;
const fail = (text) => {
  failed = true;
  console.log(`FAIL ${text}`);
};
try {
  const id = await mainWindow(display.display, program);
  await waitFor('the offline page\'s check of the server', () => server.requests.some((r) => r.path === '/cdn-cgi/trace'), 30000);
  await sleep(1000);
  const connecting = await capture(id, 'connecting', join(rest.shots, 'connecting.png'), 1500);
  console.log(`Screenshot of the connecting page: ${connecting}`);
  await waitFor('the application page', () => server.requests.some((r) => r.path === '/app/'), 30000);
  const app = await capture(id, 'app', join(rest.shots, 'app.png'), 20000);
  console.log(`Screenshot of the app:             ${app}`);

  if (server.options.tour) {
    server.beginTour();
    await Promise.race([server.tourDone, sleep(120000).then(() => { throw new Error('the tour did not finish'); })]);
    await sleep(1000);
    const opened = home.openedUrls();
    const foreignLoads = server.requests.filter((r) => r.host.startsWith(`${server.options.foreignHost}:`));
    console.log('\nlink                                              expected   observed');
    for (const step of server.steps) {
      const seen = observe(step, server.requests, opened);
      console.log(`${seen === step.expect ? 'ok  ' : 'FAIL'} ${step.label.padEnd(45)} ${step.expect.padEnd(10)} ${seen}`);
      failed ||= seen !== step.expect;
    }
    console.log(`opened outside: ${opened.join('  ')}\n`);
    if (foreignLoads.length > 0) fail(`the window itself asked the foreign site for: ${foreignLoads.map((r) => r.path).join(', ')}`);
  }

  const windows = await zelkWindows(display.display);
  if (windows.length !== 1) fail(`${windows.length} ZELK windows instead of one`);
  await closeWindow(display.display, id);
  const { code, signal, stderr } = await Promise.race([
    program.exited, sleep(20000).then(() => ({ code: null, signal: 'nothing: it was still running 20 s after', stderr: '' })),
  ]);
  if (code === 0) console.log('Closed its window: ZELK desktop exited with 0; the stand-in and the Xvfb are stopped');
  else fail(`closing its window, ZELK desktop ended with ${signal ?? code} ${stderr}`);
} catch (error) {
  fail(error.message);
} finally {
  program.child.kill('SIGKILL');
  await server.stop();
  await bus.stop();
  await display.stop();
  home.remove();
  log.end();
}
process.exit(failed ? 1 : 0);
