// The demo without a display: the demo build under its own Xvfb with openbox, against the
// stand-in server in tour mode, with a recording default handler in place of the user's
// browser. It saves screenshots of the connecting page and of the application, follows every
// link of the application page, prints where each one went beside where it should go, closes
// the window, and exits non-zero if anything differed.
//
//   ZELK_E2E_BIN=<demo build>/bin node tour.mjs [server options] --shots DIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import {
  closeWindow, mainWindow, makeHome, screenshot, sleep, startDisplay, startProgram, waitFor, zelkWindows,
} from '../e2e/harness.mjs';
import { observe, parseOptions, startDemoServer } from './server.mjs';

const { options, rest } = parseOptions(process.argv.slice(2), { shots: process.cwd() });
mkdirSync(rest.shots, { recursive: true });

const server = await startDemoServer({ traceDelayMs: 2500, ...options, tour: true });
const display = await startDisplay();
const home = makeHome();
const program = startProgram(display.display, home);
let failed = false;
try {
  const id = await mainWindow(display.display, program);
  // The stand-in holds its answer to the check, so the connecting page stays up meanwhile.
  await waitFor('the offline page\'s check', () => server.requests.some((r) => r.path === '/cdn-cgi/trace'), 30000);
  await sleep(1500);  // text is painted once its font is in
  const connecting = await screenshot(display.display, join(rest.shots, 'demo-connecting.png'));
  await waitFor('the application page', () => server.requests.some((r) => r.path === '/app/'), 30000);
  await sleep(600);
  const app = await screenshot(display.display, join(rest.shots, 'demo-app.png'));
  await Promise.race([server.tourDone, sleep(120000).then(() => { throw new Error('the tour did not finish'); })]);
  await sleep(1000);

  const opened = home.openedUrls();
  const foreignLoads = server.requests.filter((r) => r.host.startsWith(`${server.options.foreignHost}:`));
  console.log('\nlink                                              expected   observed');
  for (const step of server.steps) {
    const seen = observe(step, server.requests, opened);
    const ok = seen === step.expect;
    failed ||= !ok;
    console.log(`${ok ? 'ok  ' : 'FAIL'} ${step.label.padEnd(45)} ${step.expect.padEnd(10)} ${seen}`);
  }
  if (foreignLoads.length > 0) {
    failed = true;
    console.log(`FAIL the window itself asked the foreign site for: ${foreignLoads.map((r) => r.path).join(', ')}`);
  }
  const windows = await zelkWindows(display.display);
  if (windows.length !== 1) {
    failed = true;
    console.log(`FAIL ${windows.length} ZELK windows instead of one`);
  }
  await closeWindow(display.display, id);
  const { code, signal, stderr } = await program.exited;
  if (code !== 0) {
    failed = true;
    console.log(`FAIL the program ended with ${signal ?? code}: ${stderr}`);
  }
  console.log(`\nopened outside: ${opened.join('  ')}`);
  console.log(`screenshots: ${connecting}  ${app}`);
} catch (error) {
  failed = true;
  console.error(`the tour stopped: ${error.message}`);
} finally {
  program.child.kill('SIGKILL');
  await server.stop();
  await display.stop();
  home.remove();
}
process.exit(failed ? 1 : 0);
