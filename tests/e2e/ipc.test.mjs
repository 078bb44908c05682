// The page-to-native channel in the real engine: window.ipc's shape, what crosses it, and that a
// postMessage kept from an earlier document sends nothing. The app page watches the answers of
// the probes its about:blank frame asks for, through the result script it receives.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  APP_PORT, closeWindow, html, mainWindow, makeHome, startDisplay, startProgram, startServer, text, waitFor,
} from './harness.mjs';

const page = html(`<iframe id="f" src="about:blank"></iframe>
<script>
  const report = (what) => fetch('/app/report?' + encodeURIComponent(what));
  let answers = 0;
  window.__zelkProbeResult = (ok) => { answers++; };
  const wait = (ms) => new Promise((done) => setTimeout(done, ms));
  (async () => {
    const frame = document.getElementById('f');
    if (frame.contentDocument.readyState !== 'complete') await new Promise((done) => { frame.onload = done; });
    const ipc = frame.contentWindow.ipc;
    const d = Object.getOwnPropertyDescriptor(frame.contentWindow, 'ipc');
    try { frame.contentWindow.ipc = null; } catch (e) {}
    try { ipc.postMessage = null; } catch (e) {}
    await report('shape ' + [typeof ipc, Object.isFrozen(ipc), d.writable, d.configurable,
                             frame.contentWindow.ipc === ipc, typeof ipc.postMessage].join(','));
    window.ipc.postMessage('zelk:probe');  // from the app's own https or http page: ignored
    for (const bad of [{}, 42, 'zelk:probe\\u0000x', 'zelk:probe\\ud800', 'ZELK:PROBE', 'zelk:probe ']) {
      ipc.postMessage(bad);
    }
    await wait(1500);
    await report('refused ' + answers);
    ipc.postMessage('zelk:probe');
    await wait(1500);
    await report('accepted ' + answers);
    const stale = ipc.postMessage;
    await new Promise((done) => { frame.onload = done; frame.src = 'data:text/html,<p>next</p>'; });
    stale('zelk:probe');
    await wait(1500);
    await report('stale ' + answers);
  })();
</script>`);

test('window.ipc is frozen and fixed, takes only exact text, and a kept postMessage dies with its document', async () => {
  const display = await startDisplay();
  const home = makeHome();
  let server;
  let program;
  try {
    server = await startServer(APP_PORT, { '/cdn-cgi/trace': text('ok'), '/app/': page, '/app/report': text('ok') });
    program = startProgram(display.display, home);
    const id = await mainWindow(display.display, program);
    const reports = () =>
      server.requests.filter((r) => r.url.startsWith('/app/report?')).map((r) => decodeURIComponent(r.url.slice('/app/report?'.length)));
    await waitFor('the last report', () => reports().some((r) => r.startsWith('stale')), 20000).catch((e) => {
      console.log('REQUESTS', JSON.stringify(server.requests));
      throw e;
    });
    assert.deepEqual(reports(), ['shape object,true,false,false,true,function', 'refused 0', 'accepted 1', 'stale 1']);
    await closeWindow(display.display, id);
    const { code, stderr } = await program.exited;
    assert.equal(code, 0, stderr);
  } finally {
    program?.child.kill('SIGKILL');
    await server?.stop();
    await display.stop();
    home.remove();
  }
});
