// What a page can make the program do through window.ipc stays bounded: a burst of probe
// requests runs one probe at a time (every request still answered, the thread count flat), and
// a text longer than 1 MiB never leaves the page's process, so the UI process never holds it.
// The app page posts from an about:blank frame, whose messages the program accepts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { e2eEvents, html, text, waitFor, withProgram } from './harness.mjs';

function status(pid, field) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'));
  return Number(match[1]);
}

// The page waits for /app/go, which the test answers once it has watched the idle program, runs
// `burst` with the frame's window.ipc, and reports what it counted.
const page = (burst) => html(`<iframe id="f" src="about:blank"></iframe>
<script>
  let answers = 0;
  window.__zelkProbeResult = () => { answers += 1; };
  onload = async () => {
    await fetch('/app/go');
    const ipc = document.getElementById('f').contentWindow.ipc;
    ${burst}
  };
</script>`);

// The program is idle once its page has loaded (the page then waits for /app/go) and its thread
// count holds still over ten samples; answers that count.
async function idle(program, home) {
  await e2eEvents(home).next(/^loaded http:\/\/[^/]+\/app\/$/);
  const samples = [];
  await waitFor('the thread count to hold still', () => {
    samples.push(status(program.child.pid, 'Threads'));
    return samples.length >= 10 && samples.slice(-10).every((n) => n === samples.at(-1));
  }, 20000, 50);
  return samples.at(-1);
}

function gate() {
  let open;
  const opened = new Promise((resolve) => { open = resolve; });
  return {
    open,
    route: async (req, res) => {
      await opened;
      text('go')(req, res);
    },
  };
}

const reports = (app) =>
  app.requests.filter((r) => r.url.startsWith('/app/report?')).map((r) => decodeURIComponent(r.url.slice(12)));

test('20,000 probe requests are all answered, one probe at a time', async () => {
  const go = gate();
  const burst = `for (let i = 0; i < 20000; i += 1) ipc.postMessage('zelk:probe');
    const deadline = Date.now() + 60000;
    while (answers < 20000 && Date.now() < deadline) await new Promise((done) => setTimeout(done, 100));
    await new Promise((done) => setTimeout(done, 1000));
    fetch('/app/report?' + answers);`;
  await withProgram(
    { appRoutes: { '/app/': page(burst), '/app/go': go.route, '/app/report': text('ok') } },
    async ({ app, program, home }) => {
      await waitFor('the page', () => app.seen('/app/go'));
      const threads = await idle(program, home);
      go.open();
      let busiest = 0;
      await waitFor('the report', () => {
        busiest = Math.max(busiest, status(program.child.pid, 'Threads'));
        return reports(app).length > 0;
      }, 90000, 10);
      assert.deepEqual(reports(app), ['20000']);
      assert.ok(busiest <= threads + 6, `threads: ${threads} idle, ${busiest} at most during the burst`);
    },
  );
});

// Microseconds of CPU the process has used, from /proc/<pid>/stat (utime and stime, in ticks).
function cpuTime(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1e6) / 100;
}

// Each case posts its texts, then a probe request, which must still get through.
const oversized = [
  // 600 MiB in texts just over the limit: the UI process would spend seconds taking them in.
  { name: '300 texts of 2 MiB', post: "const over = 'x'.repeat(2 * 1024 * 1024); for (let i = 0; i < 300; i += 1) ipc.postMessage(over + i);",
    check: ({ cpu }) => assert.ok(cpu < 500000, `the UI process worked ${Math.round(cpu / 1000)} ms on them`) },
  // Fewer UTF-16 units than the limit, but 1.4 MB in UTF-8.
  { name: '300 texts of 700,000 two-byte letters', post: "const over = '\\u00e9'.repeat(700000); for (let i = 0; i < 300; i += 1) ipc.postMessage(over + i);",
    check: ({ cpu }) => assert.ok(cpu < 500000, `the UI process worked ${Math.round(cpu / 1000)} ms on them`) },
  // One text that the UI process would have to hold whole, several times over.
  { name: 'one text of 200 MiB', post: "ipc.postMessage('y'.repeat(200 * 1024 * 1024));",
    check: ({ peak }) => assert.ok(peak < 64 * 1024, `the UI process's peak grew by ${Math.round(peak / 1024)} MiB`) },
];

for (const c of oversized) {
  test(`texts over 1 MiB stay in the page's process: ${c.name}`, async () => {
    const go = gate();
    const burst = `${c.post}
      ipc.postMessage('zelk:probe');
      const deadline = Date.now() + 30000;
      while (answers < 1 && Date.now() < deadline) await new Promise((done) => setTimeout(done, 100));
      fetch('/app/report?' + answers);`;
    await withProgram(
      { appRoutes: { '/app/': page(burst), '/app/go': go.route, '/app/report': text('ok') } },
      async ({ app, program, home }) => {
        const pid = program.child.pid;
        await waitFor('the page', () => app.seen('/app/go'));
        await idle(program, home);
        const peak = status(pid, 'VmHWM');
        const cpu = cpuTime(pid);
        go.open();
        await waitFor('the report', () => reports(app).length > 0, 60000);
        assert.deepEqual(reports(app), ['1'], 'the probe after them was answered');
        c.check({ cpu: cpuTime(pid) - cpu, peak: status(pid, 'VmHWM') - peak });
      },
    );
  });
}
