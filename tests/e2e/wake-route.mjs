// The kernel's own network monitor, which GIO takes when no network manager runs: the program in
// this network namespace, where only loopback is up and no default route exists, so that no
// network is available; a default route that appears makes one available. Run by wake.test.mjs
// in a network namespace of its own (the route is this namespace's only); prints one line of
// JSON: the requests before the route and after it, the program's answers to system events before
// the route and at the first request after it, and how long the check took.
import { execFileSync } from 'node:child_process';
import {
  APP_PORT, closeWindow, e2eEvents, mainWindow, makeHome, startDisplay, startProgram, startServer, text, waitFor,
} from './harness.mjs';

const display = await startDisplay();
const home = makeHome();
let program;
let server;
const result = {};
try {
  program = startProgram(display.display, home, { env: { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${home.root}/no-bus` } });
  const id = await mainWindow(display.display, program);
  const events = e2eEvents(home);
  const answers = () => events.lines().filter((l) => l.startsWith('system event '));
  // The offline page's first attempt fails at once; its own retry is 15 s away.
  await events.next('probe answered unreachable');
  server = await startServer(APP_PORT, {
    '/cdn-cgi/trace': (req, res) => {
      result.answersAtCheck ??= answers();
      text('ok')(req, res);
    },
    '/app/': text('app'),
  });
  result.before = server.requests.map((r) => r.url);
  result.answersBefore = answers();
  const routed = Date.now();
  execFileSync('ip', ['route', 'add', 'default', 'dev', 'lo']);
  await waitFor('the app after the route', () => server.seen('/app/'), 10000, 10).catch(() => {});
  result.took = Date.now() - routed;
  result.after = server.requests.map((r) => r.url);
  await closeWindow(display.display, id);
  const { code, stderr } = await program.exited;
  Object.assign(result, { code, stderr });
} finally {
  program?.child.kill('SIGKILL');
  await server?.stop();
  await display.stop();
  home.remove();
}
console.log(JSON.stringify(result));
