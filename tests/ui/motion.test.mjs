// What the window does while nobody looks at it: decorative loops end, a
// redraw does not start them again, and a hidden page draws nothing.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import * as fx from './fixtures.mjs';
import { finish, polls, setup, useBrowser } from './harness.mjs';

useBrowser();

const go = (page, route) => page.evaluate((r) => { location.hash = `#/${r}`; }, route);

// Every running animation of the page (transitions too): its name, how many
// cycles it has, when the last one ends and how far it has run (ms, counting
// a negative delay as time already run).
const animations = (page) => page.evaluate(() => document.getAnimations().map((a) => {
  const timing = a.effect.getComputedTiming();
  const keyframes = a instanceof CSSAnimation;
  return { name: keyframes ? a.animationName : `transition ${a.transitionProperty}`, keyframes, iterations: timing.iterations, end: timing.endTime, time: a.currentTime - timing.delay };
}));
const loops = async (page) => (await animations(page)).filter((a) => a.keyframes);

// A page whose visibility the test sets, as a minimised window's would be.
const visibilitySwitch = () => {
  window.pageHidden = false;
  Object.defineProperty(Document.prototype, 'hidden', { configurable: true, get: () => window.pageHidden });
  Object.defineProperty(Document.prototype, 'visibilityState', { configurable: true, get: () => (window.pageHidden ? 'hidden' : 'visible') });
};
const setHidden = (page, hidden) => page.evaluate((h) => {
  window.pageHidden = h;
  document.dispatchEvent(new Event('visibilitychange'));
  const chart = document.getElementById('chart');
  return chart ? chart.dataset.top : null;
}, hidden);

describe('motion', () => {
  test('no animation of a resting screen runs for ever, and each ends within seconds', async (ctx) => {
    const cases = [
      { name: 'sign-in', status: fx.status({ state: 'needs_activation', account_email: undefined, games: [] }), ready: '.wall', anims: ['drift'] },
      { name: 'Home connected', status: fx.connectedStatus(), ready: '.chip.on', anims: ['halo', 'pulse'] },
      { name: 'Routes connected', status: fx.connectedStatus(), route: 'routes', ready: '#chart', anims: [] },
      { name: 'Home disconnected', status: fx.status(), ready: '.connect.off', anims: [] },
    ];
    for (const c of cases) {
      await ctx.test(c.name, async () => {
        const t = await setup({ state: { status: c.status, live: fx.live(fx.points([30, 31, 32])) } });
        const { page } = t;
        if (c.route) await go(page, c.route);
        await page.waitForSelector(c.ready);
        const running = await animations(page);
        assert.deepEqual(running.filter((a) => a.iterations === Infinity), [], c.name);
        assert.ok(running.every((a) => a.end <= 120000), JSON.stringify(running));
        assert.deepEqual([...new Set(running.filter((a) => a.keyframes).map((a) => a.name))].sort(), c.anims, JSON.stringify(running));
        await finish(t);
      });
    }
  });

  test('the connected look breathes a few times, and a redraw takes it up where it stands', async () => {
    const t = await setup({ state: { status: fx.connectedStatus(), live: fx.live(fx.points([30, 31, 32])) } });
    const { page, fb } = t;
    await page.waitForSelector('.chip.on');
    const first = await loops(page);
    assert.deepEqual(first.map((a) => [a.name, a.iterations]).sort(), [['halo', 3], ['pulse', 4]]);
    await page.evaluate(() => { window.chip = document.querySelector('.chip'); });
    await page.waitForTimeout(1500);
    // A new route name rebuilds the page head with a new chip.
    fb.state.status = fx.connectedStatus({ route: 'Frankfurt 2' });
    await page.waitForFunction(() => document.querySelector('.chip.on') !== window.chip);
    for (const a of await loops(page)) assert.ok(a.time >= 1400, `${a.name} started again: ${JSON.stringify(a)}`);

    // A new connection is a new look: its loops run from the start.
    fb.state.status = fx.status();
    await page.waitForSelector('.chip.off');
    fb.state.status = fx.connectedStatus();
    await page.waitForSelector('.chip.on');
    for (const a of await loops(page)) assert.ok(a.time < 1400, `${a.name} did not start again: ${JSON.stringify(a)}`);
    await finish(t);
  });

  test('a hidden page polls the status seldom and draws nothing, and draws the news when shown', async () => {
    const t = await setup({ state: { status: fx.connectedStatus(), live: fx.live(fx.points([30, 30, 30])) }, init: visibilitySwitch });
    const { page, fb } = t;
    await go(page, 'routes');
    await page.locator('#chart[data-top="50"]').waitFor();
    await page.evaluate(() => {
      window.changes = 0;
      new MutationObserver((list) => { window.changes += list.length; })
        .observe(document.body, { childList: true, subtree: true, attributes: true, characterData: true });
      window.draws = 0;
      const clear = CanvasRenderingContext2D.prototype.clearRect;
      CanvasRenderingContext2D.prototype.clearRect = function (...args) {
        window.draws++;
        return clear.apply(this, args);
      };
    });
    assert.equal(await setHidden(page, true), '50');
    fb.state.live = fx.live(fx.points([30, 30, 30, 700]));
    fb.state.status = fx.connectedStatus({ route: 'Frankfurt 2' });
    const live = fb.calls('GET', 'live').length;
    await polls(fb, page, 1);
    await polls(fb, page, 1);
    const [before, last] = fb.calls('GET', 'status').slice(-2).map((c) => c.time);
    assert.ok(last - before >= 9000, `hidden polls ${last - before} ms apart`);
    assert.equal(fb.calls('GET', 'live').length, live, 'live points were fetched for a hidden chart');
    assert.deepEqual(await page.evaluate(() => [window.changes, window.draws]), [0, 0]);
    // Shown again: the polled status is drawn in the same turn, and the
    // live points follow.
    assert.equal(await setHidden(page, false), '50');
    assert.ok(await page.evaluate(() => window.changes > 0 && window.draws > 0), 'nothing drawn when shown');
    await page.locator('#chart[data-top="1000"]').waitFor();
    await finish(t);
  });
});
