// How the offline page looks: its markup and texts, its colours in the light and dark themes,
// and screenshots of both states in both themes (written for a person to look at).
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  fillPage,
  launchBrowser,
  openPage,
  probeAnswers,
  readTemplate,
  screenshotDir,
  startServer,
  waitFor,
  waitForState,
} from './harness.mjs';

let browser;
const template = readTemplate();

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

test('the markup and texts are as the page is written, before any script runs', async () => {
  const context = await browser.newContext({ javaScriptEnabled: false });
  try {
    const page = await context.newPage();
    await page.setContent(fillPage(template, 'https://app.zelk.example/app/'));
    const seen = await page.evaluate(() => {
      const attrs = (el) => Object.fromEntries([...el.attributes].map((a) => [a.name, a.value]));
      const text = (selector) => [...document.querySelectorAll(selector)].map((el) => el.textContent);
      const logo = document.querySelector('main > svg.logo');
      const nested = logo?.querySelector(':scope > svg');
      return {
        doctype: document.doctype?.name,
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: document.querySelector('meta[name="viewport"]')?.content,
        title: document.title,
        mainChildren: [...document.querySelector('main').children].map((el) => el.id || el.getAttribute('class')),
        logo: logo && attrs(logo),
        rect: attrs(logo.querySelector(':scope > rect')),
        nested: nested && attrs(nested),
        markFill: nested?.querySelector('path')?.getAttribute('fill'),
        connecting: { attrs: attrs(document.getElementById('connecting')), h1: text('#connecting h1'), p: text('#connecting p') },
        offline: { attrs: attrs(document.getElementById('offline')), h1: text('#offline h1'), p: text('#offline p') },
        retry: { attrs: attrs(document.getElementById('retry')), text: document.getElementById('retry').textContent, parent: document.getElementById('retry').parentElement.id },
        lastInBody: document.body.lastElementChild.tagName,
      };
    });
    assert.deepEqual(seen, {
      doctype: 'html',
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      title: 'ZELK',
      mainChildren: ['logo', 'connecting', 'offline'],
      logo: { class: 'logo', width: '72', height: '72', viewBox: '0 0 512 512', 'aria-hidden': 'true' },
      rect: { width: '512', height: '512', rx: '112', fill: '#0e0e0e' },
      nested: { x: '96', y: '96', width: '320', height: '320', viewBox: '0 0 415 415' },
      markFill: '#ffffff',
      connecting: { attrs: { id: 'connecting' }, h1: ['Connecting to ZELK'], p: ['One moment...'] },
      offline: {
        attrs: { id: 'offline', class: 'hidden', role: 'alert' },
        h1: ["Can't reach ZELK"],
        p: ["Check your internet connection. ZELK will reconnect on its own when you're back online."],
      },
      retry: { attrs: { id: 'retry', type: 'button' }, text: 'Retry', parent: 'offline' },
      lastInBody: 'SCRIPT',
    });
  } finally {
    await context.close();
  }
});

const palettes = {
  light: { bg: 'rgb(246, 246, 244)', fg: 'rgb(20, 20, 20)', muted: 'rgb(107, 107, 104)', btn: 'rgb(20, 20, 20)', btnFg: 'rgb(255, 255, 255)' },
  dark: { bg: 'rgb(14, 14, 14)', fg: 'rgb(242, 242, 240)', muted: 'rgb(154, 154, 150)', btn: 'rgb(242, 242, 240)', btnFg: 'rgb(14, 14, 14)' },
};

// Connecting is held by a server that never answers; offline by one that drops the connection
// with no native channel.
const states = {
  connecting: { answer: probeAnswers.hang, ipc: 'none' },
  offline: { answer: probeAnswers.drop, ipc: 'none' },
};

function measure(page, state) {
  return page.evaluate((shownId) => {
    const box = (el) => {
      const r = el.getBoundingClientRect();
      return [r.x, r.y, r.width, r.height].map((v) => Math.round(v * 10) / 10);
    };
    const block = document.getElementById(shownId);
    const style = (el) => getComputedStyle(el);
    const retry = document.getElementById('retry');
    return {
      colours: {
        bg: style(document.body).backgroundColor,
        fg: style(block.querySelector('h1')).color,
        muted: style(block.querySelector('p')).color,
        btn: style(retry).backgroundColor,
        btnFg: style(retry).color,
      },
      layout: {
        main: box(document.querySelector('main')),
        logo: box(document.querySelector('.logo')),
        h1: box(block.querySelector('h1')),
        p: box(block.querySelector('p')),
        retry: box(retry),
      },
      text: {
        size: style(document.body).fontSize,
        lineHeight: style(document.body).lineHeight,
        family: style(document.body).fontFamily,
        userSelect: style(document.body).userSelect,
        h1: [style(block.querySelector('h1')).fontSize, style(block.querySelector('h1')).fontWeight],
        align: style(document.querySelector('main')).textAlign,
      },
    };
  }, state);
}

describe('themes', () => {
  const layouts = {};
  for (const scheme of ['light', 'dark']) {
    for (const [state, setup] of Object.entries(states)) {
      test(`${state} in the ${scheme} theme`, async () => {
        const server = await startServer(setup.answer);
        const { context, page } = await openPage(browser, {
          template: fillPage(template, server.appUrl),
          ipc: setup.ipc,
          colorScheme: scheme,
        });
        try {
          if (state === 'connecting') {
            await waitFor('the probe to reach the server', () => server.probeHits.length === 1);
          }
          await waitForState(page, state);
          const seen = await measure(page, state);
          const expected = palettes[scheme];
          assert.deepEqual(seen.colours, expected);
          assert.deepEqual(seen.text, {
            size: '15px',
            lineHeight: '22.5px',
            family: '-apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif',
            userSelect: 'none',
            h1: ['18px', '600'],
            align: 'center',
          });
          const [x, y, width, height] = seen.layout.main;
          // Centred both ways in the 800x600 viewport, at most 360px wide.
          assert.ok(Math.abs(x + width / 2 - 400) <= 1 && Math.abs(y + height / 2 - 300) <= 1, `main at ${seen.layout.main}`);
          assert.ok(width <= 360);
          assert.deepEqual(seen.layout.logo.slice(2), [72, 72]);
          const top = (b) => b[1];
          const bottom = (b) => b[1] + b[3];
          const { main, logo, h1, p, retry } = seen.layout;
          const gaps = {
            mainToLogo: top(logo) - top(main),
            logoToH1: top(h1) - bottom(logo),
            h1ToP: top(p) - bottom(h1),
            pToEnd: (state === 'offline' ? top(retry) : bottom(main) - 24) - bottom(p),
          };
          assert.deepEqual(gaps, { mainToLogo: 24, logoToH1: 20, h1ToP: 6, pToEnd: 20 });
          if (state === 'offline') {
            // The long paragraph wraps, so main takes its full width.
            assert.equal(width, 360);
            // One inherited 22.5px line plus 9px padding above and below, no border.
            assert.equal(retry[3], 40.5);
            assert.equal(bottom(main) - bottom(retry), 24);
            assert.ok(Math.abs(retry[0] + retry[2] / 2 - 400) <= 1, `retry at ${retry}`);
          }
          if (layouts[state]) {
            assert.deepEqual(seen.layout, layouts[state], 'the dark theme changes no layout');
          } else {
            layouts[state] = seen.layout;
          }
          await page.screenshot({ path: path.join(screenshotDir(), `offline-page-${state}-${scheme}.png`) });
        } finally {
          await context.close();
          await server.close();
        }
      });
    }
  }
});

test('Retry shows a keyboard focus ring and is dimmed while disabled', async () => {
  const server = await startServer(probeAnswers.drop);
  const { context, page } = await openPage(browser, { template: fillPage(template, server.appUrl), ipc: 'none' });
  try {
    await waitForState(page, 'offline');
    const ring = () => page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('retry'));
      return { style: s.outlineStyle, width: s.outlineWidth, color: s.outlineColor, offset: s.outlineOffset };
    });
    assert.equal((await ring()).style, 'none');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'retry');
    assert.deepEqual(await ring(), { style: 'solid', width: '2px', color: 'rgb(75, 139, 245)', offset: '2px' });
    await page.screenshot({ path: path.join(screenshotDir(), 'offline-page-offline-focused.png') });
    const dimmed = await page.evaluate(() => {
      const retry = document.getElementById('retry');
      const enabled = getComputedStyle(retry);
      const before = { opacity: enabled.opacity, cursor: enabled.cursor };
      retry.disabled = true;
      const disabled = getComputedStyle(retry);
      return { before, after: { opacity: disabled.opacity, cursor: disabled.cursor } };
    });
    assert.deepEqual(dimmed, { before: { opacity: '1', cursor: 'pointer' }, after: { opacity: '0.5', cursor: 'default' } });
  } finally {
    await context.close();
    await server.close();
  }
});
