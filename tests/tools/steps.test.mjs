// The steps that scripts/test runs (scripts/lib/steps.sh): the last line names every failed step
// and the tests ctest listed as failed in it, the status follows it, and a failure's log is shown
// where it ends, never only hundreds of lines above the end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const library = resolve(import.meta.dirname, '../../scripts/lib/steps.sh');

// What ctest prints at the end of a run with failures (the first failed, the others timed out).
const fakeCtest = String.raw`fake_ctest() {  # the names of the failed tests
  printf '%s\n' 'output of the tests' '' "90% tests passed, $# tests failed out of 20" '' 'The following tests FAILED:'
  local number=7 result=Failed name
  for name; do
    printf '\t%3d - %s (%s)\n' "$number" "$name" "$result"
    number=$((number + 1)) result=Timeout
  done
  echo 'Errors while running CTest'
  return 8
}`;

function run(script) {
  const logs = mkdtempSync(join(tmpdir(), 'zelk-steps-'));
  try {
    const result = spawnSync('bash', ['-c', `set -euo pipefail\nstep_logs=${logs}\nsource ${library}\n${fakeCtest}\n${script}`], {
      encoding: 'utf8',
      timeout: 30000,
    });
    const lines = result.stdout.trimEnd().split('\n');
    return { status: result.status, stdout: result.stdout, last: lines.at(-1), logs };
  } finally {
    rmSync(logs, { recursive: true, force: true });
  }
}

test('the last line and the status, after steps in turn and side by side', async (t) => {
  const cases = [
    {
      name: 'every step passed',
      script: 'step "default build" true\nstep "default tests" echo fine\nstep_summary',
      last: 'PASSED',
      status: 0,
    },
    {
      name: 'a build failed and tests failed in another preset',
      script: `step "default build" true
step "windows-cross build" sh -c 'echo "error: no such file"; exit 1'
step "default tests" fake_ctest GtkShell.Facilities e2e.shell
step "fuzz tests" true
step_summary`,
      last: 'FAILED: windows-cross build; default tests (GtkShell.Facilities, e2e.shell)',
      status: 1,
    },
    {
      name: 'side by side: a quick failure is reported while a slow step runs on',
      script: `step_start "e2e tests" sh -c 'sleep 1; exit 3'
step_start "wine tests" fake_ctest wine.unit.url_parser_test
step_wait
step_summary`,
      last: 'FAILED: wine tests (wine.unit.url_parser_test); e2e tests',
      status: 1,
    },
    {
      name: 'queued: a failed build keeps its tests from running, the next build runs all the same',
      script: `step_queue "a build" "" sh -c 'exit 1'
step_queue "a tests" "a build" fake_ctest never.run
step_queue "b build" "~a build" true
step_queue "b tests" "b build" fake_ctest b.unit
step_wait
step_summary`,
      last: 'FAILED: a build; b tests (b.unit)',
      status: 1,
    },
    {
      name: 'queued: a step that waits for one never started is not passed over in silence',
      script: 'step_queue "tests" "the build" true\nstep_wait\nstep_summary',
      last: 'FAILED: tests (not run)',
      status: 1,
    },
    {
      name: 'a step that ctest ended without a list of tests',
      script: `step "asan tests" sh -c 'echo "No tests were found!!!"; exit 8'\nstep_summary`,
      last: 'FAILED: asan tests',
      status: 1,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const { status, last, stdout } = run(c.script);
      assert.equal(last, c.last, stdout);
      assert.equal(status, c.status, stdout);
    });
  }
});

test('a failed step shows its log where it ends; a passed one says where its log is', () => {
  const { stdout, logs } = run(`step "default build" sh -c 'echo compiling quietly'
step "default tests" sh -c 'echo "the reason it failed"; exit 2'
step "fuzz tests" true
step_summary || true`);
  const lines = stdout.trimEnd().split('\n');
  assert.match(lines[0], new RegExp(`^passed: default build \\(\\d+ s; log: ${logs}/default-build\\.log\\)$`));
  assert.doesNotMatch(stdout, /compiling quietly/);
  const reason = lines.indexOf('the reason it failed');
  assert.ok(reason > 0, stdout);
  assert.match(lines[reason + 1], /^---- FAILED: default tests, status 2 after \d+ s \(log: .*default-tests\.log\)$/);
  assert.match(lines[reason + 2], /^passed: fuzz tests/, 'the steps after it go on');
});

test('a queued step starts once what it waits for has ended, beside the steps that do not wait', () => {
  const { stdout, status } = run(`step_queue "e2e build" "" sleep 0.3
step_queue "default build" "~e2e build" sleep 0.3
step_queue "e2e tests" "e2e build" sleep 3
step_queue "default tests" "default build,e2e build" true
step_wait
step_summary`);
  assert.equal(status, 0, stdout);
  const order = stdout.trimEnd().split('\n').map((line) => line.replace(/^passed: (.*) \(.*$/, '$1'));
  assert.deepEqual(order, ['e2e build', 'default build', 'default tests', 'e2e tests', 'PASSED'], stdout);
});
