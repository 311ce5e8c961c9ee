// The interface on the real stack (dev control server, echo relays, fake
// engine, velmora-svc, velmora-app -dev): a user's whole session, from
// sign-in to sign-out, in headless Chromium.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { after, before, test } from 'node:test';
import { launchBrowser, openPage } from './browser.mjs';

const stackModule = new URL('./stack.mjs', import.meta.url);
const skip = existsSync(stackModule) ? false : 'the real-stack module is not in this tree';
const STEP_MS = 60000;

let stack;
let browser;
let page;

before(async () => {
  if (skip) return;
  const { startStack } = await import(stackModule);
  stack = await startStack();
  browser = await launchBrowser();
  page = await openPage(browser, null, {
    init: () => {
      window.copied = [];
      Object.defineProperty(navigator, 'clipboard', { value: { writeText: async (s) => { window.copied.push(s); } } });
    },
  });
  page.setDefaultTimeout(STEP_MS);
});

after(async () => {
  await browser?.close();
  await stack?.stop();
});

const go = (route) => page.evaluate((r) => { location.hash = `#/${r}`; }, route);
const idle = () => page.waitForFunction(() => !document.querySelector('.btn:disabled, .tile-toggle:disabled, .connect:disabled'));

test('sign in, choose games, test, connect, watch, switch route, diagnose, sign out', { skip, timeout: 8 * STEP_MS }, async (t) => {
  await t.test('sign in leads to the games page', async () => {
    await page.goto(stack.pageUrl);
    await page.locator('#email').fill(stack.email);
    await page.locator('#password').fill(stack.password);
    await page.getByRole('button', { name: 'ورود' }).click();
    await page.getByRole('heading', { name: 'بازی‌هات رو انتخاب کن.' }).waitFor();
    assert.equal(await page.locator('#password').count(), 0);
  });

  await t.test('choosing two games stores the choice', async () => {
    const tiles = page.locator('.tile-toggle[aria-pressed]');
    await tiles.first().waitFor();
    const names = await page.locator('.tile:not(.add) .tile-toggle .name').allInnerTexts();
    const want = names.filter((n) => !/steam/i.test(n)).slice(0, 2);
    for (const name of want) {
      const tile = page.getByRole('button', { name, exact: true });
      if ((await tile.getAttribute('aria-pressed')) === 'false') {
        await tile.click();
        await page.getByRole('button', { name, exact: true, pressed: true }).waitFor();
        await idle();
      }
    }
    const { body } = await stack.serviceGet('/v1/status');
    assert.equal(body.games.length >= 2, true, JSON.stringify(body.games));
  });

  await t.test('a quick test fills the route table', async () => {
    await go('routes');
    await page.getByRole('button', { name: 'تست سریع' }).click();
    await page.locator('.progress').waitFor({ state: 'detached' });
    assert.ok(await page.locator('tbody tr').count() >= 3, 'automatic and at least two routes');
    assert.equal(await page.locator('.notice').count(), 0);
  });

  await t.test('connect, and live points reach the chart', async () => {
    await go('home');
    await page.getByRole('button', { name: 'وصل شو' }).click();
    await page.locator('.chip.on').waitFor();
    await go('routes');
    await page.locator('#chart').waitFor();
    await page.waitForFunction(() => /^آخرین: /.test(document.getElementById('live-last').textContent));
    assert.ok(Number(await page.locator('#chart').getAttribute('data-top')) >= 50);
    assert.ok(await page.locator('.decisions li').count() >= 2);
  });

  await t.test('another route applied while connected is in use after the reconnect', async () => {
    const rows = page.locator('tbody tr');
    const count = await rows.count();
    let target = -1;
    let targetName = '';
    for (let i = 1; i < count; i++) {
      const row = rows.nth(i);
      const inUse = await row.locator('.tag.hot').count();
      const grade = await row.locator('.grade').innerText();
      if (!inUse && grade !== 'نامشخص' && grade !== 'بد') {
        target = i;
        targetName = await row.locator('td bdi').innerText();
        break;
      }
    }
    assert.notEqual(target, -1, 'a second usable route');
    await rows.nth(target).getByRole('radio').check();
    await page.getByRole('button', { name: 'اعمال این مسیر' }).click();
    await page.waitForFunction(() => !document.querySelector('input[type=radio]:disabled'));
    assert.equal(await page.locator('.notice').count(), 0);
    const inUse = page.locator('tbody tr', { has: page.locator('.tag.hot') });
    await inUse.waitFor();
    assert.equal(await inUse.locator('td bdi').innerText(), targetName);
  });

  await t.test('diagnosis runs and the copied report holds no e-mail', async () => {
    await go('diag');
    await page.locator('.findings, .good-line').first().waitFor();
    await page.getByRole('button', { name: 'کپی گزارش' }).click();
    await page.locator('#toast', { hasText: 'کپی شد؛ برای پشتیبانی بفرستش.' }).waitFor();
    const [report] = await page.evaluate(() => window.copied);
    assert.ok(!report.includes(stack.email));
    assert.equal(JSON.parse(report).status.state, 'connected');
  });

  await t.test('sign-out returns to an empty sign-in form', async () => {
    await go('settings');
    await page.getByText(stack.email).waitFor();
    await page.getByRole('button', { name: 'خروج از حساب' }).click();
    await page.locator('#email').waitFor();
    assert.equal(await page.locator('#email').inputValue(), '');
    assert.deepEqual(page.errors, []);
  });
});
