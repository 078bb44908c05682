// The offline page's script in Chromium: probing, the native second opinion, the offline state
// and its retries. Timers run on Playwright's paused fake clock; network answers are real.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  delay,
  fillPage,
  launchBrowser,
  openPage,
  pageState,
  probeAnswers,
  readTemplate,
  resultScript,
  startServer,
  waitFor,
  waitForState,
} from './harness.mjs';

// Long enough for a fetch or a posted message that was started to show up on the test's side.
const SETTLE_MS = 300;

let browser;
const template = readTemplate();

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// One page against one server; requests lists every URL the page asked for.
async function withPage({ answer, ipc = 'channel', unfilled = false, path = '/app/', wait = false }, body) {
  const server = await startServer(answer);
  const requests = [];
  const html = unfilled ? template : fillPage(template, server.origin + path, { wait });
  const opened = await openPage(browser, { template: html, ipc, requests });
  const probes = () => requests.filter((url) => url === server.probeUrl).length;
  try {
    await body({ ...opened, server, requests, probes });
  } finally {
    await opened.context.close();
    await server.close();
  }
}

async function waitForPosts(posted, count) {
  await waitFor(`${count} "zelk:probe" message(s)`, () => posted.length >= count);
  assert.deepEqual(posted, Array(count).fill('zelk:probe'));
}

describe('a reachable server', () => {
  const cases = [
    { name: '200', answer: probeAnswers.ok },
    { name: '302 to the sign-in page', answer: probeAnswers.signin },
    { name: '500', answer: probeAnswers.error },
  ];
  for (const { name, answer } of cases) {
    test(`an answer of ${name} opens the application without asking the native side`, async () => {
      await withPage({ answer }, async ({ page, posted, server, historyLength }) => {
        await page.waitForURL(server.appUrl, { timeout: 5000 });
        assert.equal(page.url(), server.appUrl);
        // Replaced, not added: Back never returns to the offline page.
        assert.equal(await page.evaluate(() => history.length), historyLength);
        assert.equal(server.probeHits.length, 1);
        await delay(SETTLE_MS);
        assert.deepEqual(posted, []);
      });
    });
  }

  test('the probe asks for /cdn-cgi/trace on the application origin, uncached and without cookies', async () => {
    const server = await startServer(probeAnswers.hang);
    const requests = [];
    const context = await browser.newContext();
    try {
      await context.addCookies([{ name: 'session', value: 'secret', url: server.origin }]);
      const page = await context.newPage();
      page.on('request', (request) => requests.push(request.url()));
      // Records the options the page hands to fetch, since a no-cors request from about:blank
      // would not carry a default cookie even if credentials were asked for.
      await page.addInitScript(() => {
        const realFetch = window.fetch;
        window.__testFetchOptions = [];
        window.fetch = function (input, init) {
          window.__testFetchOptions.push({
            input: String(input),
            mode: init?.mode,
            cache: init?.cache,
            credentials: init?.credentials,
            signal: init?.signal instanceof AbortSignal,
          });
          return realFetch.call(this, input, init);
        };
      });
      await page.goto('about:blank');
      // A path and query on the application URL must not leak into the probe's address.
      await page.setContent(fillPage(template, `${server.origin}/app/deep/path?x=1#top`));
      await waitFor('the probe to reach the server', () => server.probeHits.length === 1);
      const { method, headers } = server.probeHits[0];
      assert.equal(method, 'GET');
      assert.equal(headers.cookie, undefined);
      assert.equal(headers['sec-fetch-mode'], 'no-cors');
      assert.equal(headers['cache-control'], 'no-cache');
      assert.deepEqual(requests, [server.probeUrl]);
      assert.deepEqual(await page.evaluate(() => window.__testFetchOptions), [
        { input: server.probeUrl, mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: true },
      ]);
    } finally {
      await context.close();
      await server.close();
    }
  });
});

describe('a failed in-page probe', () => {
  const answers = [
    { name: 'true', ok: true },
    { name: 'false', ok: false },
  ];
  for (const { name, ok } of answers) {
    test(`posts "zelk:probe" and follows a native answer of ${name}`, async () => {
      await withPage({ answer: probeAnswers.drop }, async ({ page, posted, server, probes }) => {
        await waitForPosts(posted, 1);
        assert.deepEqual(await pageState(page), { shown: 'connecting', retryDisabled: true });
        await page.evaluate(resultScript(ok));
        if (ok) {
          await page.waitForURL(server.appUrl, { timeout: 5000 });
        } else {
          // No clock movement: a false answer shows the offline state at once.
          assert.deepEqual(await waitForState(page, 'offline'), { shown: 'offline', retryDisabled: false });
        }
        assert.equal(probes(), 1);
        await delay(SETTLE_MS);
        assert.equal(posted.length, 1);
      });
    });
  }

  const channels = [
    { name: 'no window.ipc', ipc: 'none' },
    { name: 'a window.ipc whose postMessage is not a function', ipc: 'broken' },
  ];
  for (const { name, ipc } of channels) {
    test(`with ${name} shows the offline state as soon as the fetch fails`, async () => {
      await withPage({ answer: probeAnswers.drop, ipc }, async ({ page, probes }) => {
        await waitForState(page, 'offline');
        assert.equal(probes(), 1);
      });
    });
  }

  test('a native answer after 8 s changes nothing', async () => {
    await withPage({ answer: probeAnswers.drop }, async ({ page, posted, server, probes }) => {
      await waitForPosts(posted, 1);
      await page.clock.runFor(7999);
      assert.equal((await pageState(page)).shown, 'connecting');
      await page.clock.runFor(1);
      await waitForState(page, 'offline');
      await page.evaluate(resultScript(true));
      await delay(SETTLE_MS);
      assert.equal(page.url(), 'about:blank');
      assert.deepEqual(await pageState(page), { shown: 'offline', retryDisabled: false });
      assert.equal(probes(), 1);
      assert.equal(server.probeHits.length, 1);
    });
  });
});

describe('a server that does not answer', () => {
  test('the fetch is given up after 8 s and only then the native side is asked', async () => {
    await withPage({ answer: probeAnswers.hang }, async ({ page, posted, server }) => {
      await waitFor('the probe to reach the server', () => server.probeHits.length === 1);
      await page.clock.runFor(7999);
      await delay(SETTLE_MS);
      assert.deepEqual(posted, []);
      assert.equal((await pageState(page)).shown, 'connecting');
      await page.clock.runFor(1);
      await waitForPosts(posted, 1);
      await page.clock.runFor(8000);
      await waitForState(page, 'offline');
    });
  });
});

describe('while connecting', () => {
  const phases = [
    { name: 'the in-page probe is pending', answer: probeAnswers.hang, ipc: 'none', posts: 0 },
    { name: 'the native answer is pending', answer: probeAnswers.drop, ipc: 'channel', posts: 1 },
  ];
  for (const { name, answer, ipc, posts } of phases) {
    test(`Retry, Enter and online start nothing while ${name}`, async () => {
      await withPage({ answer, ipc }, async ({ page, posted, server, probes }) => {
        await waitFor('the probe to reach the server', () => server.probeHits.length === 1);
        if (posts) await waitForPosts(posted, posts);
        await page.evaluate(() => {
          const retry = document.getElementById('retry');
          retry.click();
          retry.dispatchEvent(new MouseEvent('click', { bubbles: true }));
        });
        await page.keyboard.press('Enter');
        await page.evaluate(() => window.dispatchEvent(new Event('online')));
        await delay(SETTLE_MS);
        assert.equal(probes(), 1);
        assert.equal(posted.length, posts);
        assert.deepEqual(await pageState(page), { shown: 'connecting', retryDisabled: true });
      });
    });
  }
});

describe('the offline state', () => {
  const starts = [
    {
      name: 'a click on Retry',
      run: (page) => page.click('#retry'),
    },
    {
      name: 'Enter with Retry focused',
      run: async (page) => {
        await page.focus('#retry');
        await page.keyboard.press('Enter');
      },
    },
    {
      name: 'Enter with nothing focused',
      run: async (page) => {
        await page.evaluate(() => document.activeElement?.blur());
        await page.keyboard.press('Enter');
      },
    },
    {
      name: 'the online event',
      run: (page) => page.evaluate(() => window.dispatchEvent(new Event('online'))),
    },
  ];
  for (const { name, run } of starts) {
    test(`${name} starts exactly one attempt`, async () => {
      await withPage({ answer: probeAnswers.drop, ipc: 'none' }, async ({ page, probes }) => {
        await waitForState(page, 'offline');
        assert.equal(probes(), 1);
        await run(page);
        await waitFor('a second probe', () => probes() >= 2);
        await waitForState(page, 'offline');
        await delay(SETTLE_MS);
        assert.equal(probes(), 2);
      });
    });
  }

  test('the automatic retry starts 15 s after the failure', async () => {
    await withPage({ answer: probeAnswers.drop, ipc: 'none' }, async ({ page, probes }) => {
      await waitForState(page, 'offline');
      await page.clock.runFor(14999);
      await delay(SETTLE_MS);
      assert.equal(probes(), 1);
      assert.equal((await pageState(page)).shown, 'offline');
      await page.clock.runFor(1);
      await waitFor('the automatic retry', () => probes() === 2);
      await waitForState(page, 'offline');
      // Each failure schedules the next one again.
      await page.clock.runFor(15000);
      await waitFor('the second automatic retry', () => probes() === 3);
    });
  });

  test('a retry by hand at 5 s cancels the pending automatic one', async () => {
    await withPage({ answer: probeAnswers.drop, ipc: 'none' }, async ({ page, probes }) => {
      await waitForState(page, 'offline');
      await page.clock.runFor(5000);
      await page.click('#retry');
      await waitFor('the manual attempt', () => probes() === 2);
      await waitForState(page, 'offline');
      // The cancelled timer would have fired 15 s after the first failure.
      await page.clock.runFor(10000);
      await delay(SETTLE_MS);
      assert.equal(probes(), 2);
      // The manual attempt's own retry comes 15 s after its failure.
      await page.clock.runFor(4999);
      await delay(SETTLE_MS);
      assert.equal(probes(), 2);
      await page.clock.runFor(1);
      await waitFor('the retry after the manual attempt', () => probes() === 3);
    });
  });

  test('a retry that reaches the server opens the application', async () => {
    let reachable = false;
    const answer = (req, res) => (reachable ? probeAnswers.ok : probeAnswers.drop)(req, res);
    await withPage({ answer, ipc: 'none' }, async ({ page, server }) => {
      await waitForState(page, 'offline');
      reachable = true;
      await page.clock.runFor(15000);
      await page.waitForURL(server.appUrl, { timeout: 5000 });
    });
  });
});

test('an unfilled placeholder stays in connecting and never fetches', async () => {
  await withPage({ answer: probeAnswers.ok, unfilled: true }, async ({ page, posted, requests, pageErrors, server }) => {
    await page.clock.runFor(60000);
    await page.keyboard.press('Enter');
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await delay(SETTLE_MS);
    assert.deepEqual(requests, []);
    assert.deepEqual(posted, []);
    assert.equal(server.probeHits.length, 0);
    assert.equal(page.url(), 'about:blank');
    assert.equal((await pageState(page)).shown, 'connecting');
    // The one error is the script stopping where it resolves the probe address.
    assert.equal(pageErrors.length, 1);
    assert.match(pageErrors[0].message, /URL/);
    // The native side's result script must stay harmless there.
    await page.evaluate(resultScript(true));
    assert.equal(page.url(), 'about:blank');
  });
});

describe('a page the window came back to', () => {
  test('returns to the address it was given, path and query included, after probing its origin', async () => {
    const path = '/app/?project=7&tab=files';
    await withPage({ answer: probeAnswers.ok, path }, async ({ page, server, historyLength }) => {
      await page.waitForURL(server.origin + path, { timeout: 5000 });
      assert.deepEqual(server.probeHits.length, 1);
      assert.equal(await page.evaluate(() => history.length), historyLength);
    });
  });

  test('told to wait, it starts offline and probes nothing until the automatic retry', async () => {
    await withPage({ answer: probeAnswers.ok, wait: true }, async ({ page, server, posted, probes }) => {
      assert.deepEqual(await waitForState(page, 'offline'), { shown: 'offline', retryDisabled: false });
      await page.clock.runFor(14999);
      await delay(SETTLE_MS);
      assert.equal(probes(), 0);
      assert.deepEqual(posted, []);
      assert.equal(page.url(), 'about:blank');
      await page.clock.runFor(1);
      await page.waitForURL(server.appUrl, { timeout: 5000 });
    });
  });

  const starts = [
    { name: 'a click on Retry', run: (page) => page.click('#retry') },
    { name: 'Enter', run: (page) => page.keyboard.press('Enter') },
  ];
  for (const { name, run } of starts) {
    test(`told to wait, ${name} goes back at once`, async () => {
      await withPage({ answer: probeAnswers.ok, wait: true }, async ({ page, server, probes }) => {
        await waitForState(page, 'offline');
        await run(page);
        await page.waitForURL(server.appUrl, { timeout: 5000 });
        assert.equal(probes(), 1);
      });
    });
  }

  test('told to wait, a failed retry goes on retrying every 15 s', async () => {
    await withPage({ answer: probeAnswers.drop, ipc: 'none', wait: true }, async ({ page, probes }) => {
      await waitForState(page, 'offline');
      await page.clock.runFor(15000);
      await waitFor('the automatic retry', () => probes() === 1);
      await waitForState(page, 'offline');
      await page.clock.runFor(15000);
      await waitFor('the next automatic retry', () => probes() === 2);
    });
  });
});
