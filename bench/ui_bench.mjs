#!/usr/bin/env node
// Figures of the web interface (printed, not asserted):
//   page weight of the embedded tree by kind (goal: under 2 MiB in all),
//   time from navigation to the first drawn status (goal: 500 ms on loopback),
//   the page's CPU while it polls an idle status (Chromium's metrics),
//   DOM changes of the main area across ten polls with an unchanged status.
// Usage: node bench/ui_bench.mjs [--seconds N]   (CPU window, default 60)
// With VELMORA_BUILD (default build/dev) and the real-stack module, the first
// status is also timed against velmora-app in front of the real service.
import { existsSync, readdirSync, statSync } from 'node:fs';
import { extname, join } from 'node:path';
import { launchBrowser, openPage } from '../tests/ui/browser.mjs';
import { startFakeBridge, UI_DIR } from '../tests/ui/fake_bridge.mjs';
import * as fx from '../tests/ui/fixtures.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? Number(process.argv[i + 1]) : fallback;
};
const seconds = arg('--seconds', 60);
const KiB = (n) => `${(n / 1024).toFixed(1)} KiB`;

function pageWeight() {
  const kinds = {};
  let total = 0;
  let files = 0;
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const path = join(dir, name);
      const st = statSync(path);
      if (st.isDirectory()) {
        walk(path);
        continue;
      }
      const kind = extname(name).slice(1) || 'other';
      kinds[kind] = (kinds[kind] || 0) + st.size;
      total += st.size;
      files++;
    }
  };
  walk(UI_DIR);
  console.log(`page weight: ${files} files, ${KiB(total)} (${total} bytes; goal under 2048 KiB)`);
  for (const [kind, bytes] of Object.entries(kinds).sort((a, b) => b[1] - a[1])) console.log(`  ${kind.padEnd(6)} ${KiB(bytes)}`);
}

// The time at which the first status view is drawn, from the page's own
// clock (navigation start = 0).
const markFirstStatus = () => {
  new MutationObserver((_, obs) => {
    const v = document.body && document.body.dataset.view;
    if (v && v !== 'loading') {
      window.firstStatusMs = performance.now();
      obs.disconnect();
    }
  }).observe(document, { attributes: true, subtree: true, attributeFilter: ['data-view'] });
};

async function firstStatus(browser, label, url) {
  const times = [];
  for (let i = 0; i < 11; i++) {
    const page = await openPage(browser, null, { init: markFirstStatus });
    await page.goto(url);
    await page.waitForFunction(() => window.firstStatusMs !== undefined, null, { timeout: 30000 });
    if (i > 0) times.push(await page.evaluate(() => window.firstStatusMs)); // the first run warms the caches
    await page.context().close();
  }
  times.sort((a, b) => a - b);
  console.log(`first status drawn (${label}): median ${times[5].toFixed(0)} ms, best ${times[0].toFixed(0)} ms, ` +
    `worst ${times.at(-1).toFixed(0)} ms over ${times.length} loads (goal 500 ms)`);
}

async function firstStatusFake(browser) {
  const fb = await startFakeBridge();
  await firstStatus(browser, 'scripted bridge', fb.url());
  await fb.close();
}

// The same against velmora-app -dev in front of the real service, when this
// tree has the real-stack module and a build.
async function firstStatusReal(browser) {
  const module = new URL('../tests/ui/stack.mjs', import.meta.url);
  if (!existsSync(module)) {
    console.log('first status drawn (real app): skipped, no tests/ui/stack.mjs in this tree');
    return;
  }
  const { startStack } = await import(module);
  const stack = await startStack();
  try {
    await firstStatus(browser, 'velmora-app and velmora-svc', stack.pageUrl);
  } finally {
    await stack.stop();
  }
}

async function idleCpu(browser, label, state) {
  const fb = await startFakeBridge({ state });
  const page = await openPage(browser, fb.url());
  await page.waitForSelector('.connect');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'timeTicks' });
  const metrics = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const a = await metrics();
  const polls = fb.calls('GET', 'status').length;
  await page.waitForTimeout(seconds * 1000);
  const b = await metrics();
  const wall = b.Timestamp - a.Timestamp;
  const d = (k) => b[k] - a[k];
  console.log(`idle CPU, ${label}, ${wall.toFixed(0)} s, ${fb.calls('GET', 'status').length - polls} polls: ` +
    `task ${(100 * d('TaskDuration') / wall).toFixed(2)} %, script ${(1000 * d('ScriptDuration')).toFixed(0)} ms, ` +
    `layout ${(1000 * d('LayoutDuration')).toFixed(0)} ms, style ${(1000 * d('RecalcStyleDuration')).toFixed(0)} ms, ` +
    `layouts ${d('LayoutCount')}, style recalcs ${d('RecalcStyleCount')}`);
  await page.context().close();
  await fb.close();
}

async function rebuilds(browser) {
  const fb = await startFakeBridge({ state: { status: fx.connectedStatus(), live: fx.live(fx.points([40, 41, 42])) } });
  const page = await openPage(browser, fb.url());
  await page.waitForSelector('.readout');
  for (const route of ['home', 'routes']) {
    await page.evaluate((r) => { location.hash = `#/${r}`; }, route);
    await page.waitForTimeout(300);
    await page.evaluate(() => {
      window.mutations = 0;
      new MutationObserver((list) => { window.mutations += list.length; })
        .observe(document.getElementById('main'), { childList: true, subtree: true, attributes: true, characterData: true });
    });
    const start = fb.calls('GET', 'status').length;
    while (fb.calls('GET', 'status').length < start + 10) await page.waitForTimeout(100);
    await page.waitForTimeout(200);
    console.log(`DOM changes in the main area across ten unchanged polls (${route}, connected): ${await page.evaluate(() => window.mutations)}`);
  }
  await page.context().close();
  await fb.close();
}

pageWeight();
const browser = await launchBrowser();
try {
  await firstStatusFake(browser);
  await firstStatusReal(browser);
  await rebuilds(browser);
  await idleCpu(browser, 'disconnected home', {});
  await idleCpu(browser, 'connected home', { status: fx.connectedStatus(), live: fx.live(fx.points(fx.demoSeries())) });
} finally {
  await browser.close();
}
