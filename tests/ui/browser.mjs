// Debian's Chromium, headless, through playwright-core (never a browser
// download).
import { chromium } from 'playwright-core';

export const CHROMIUM = process.env.VELMORA_CHROMIUM || '/usr/bin/chromium';

export function launchBrowser() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
  });
}

// A page of a fresh context that records what the page script throws and the
// console errors, so that a test can insist on none.
export async function openPage(browser, url, { width = 1180, height = 760, reducedMotion = 'no-preference', init } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, reducedMotion, deviceScaleFactor: 1 });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error' && !/Failed to load resource/.test(m.text())) page.errors.push(m.text());
  });
  if (init) await page.addInitScript(init);
  if (url) await page.goto(url);
  return page;
}
