// Shared set-up of the fake-bridge browser tests: one browser per file, one
// fake bridge and page per test, and a check that the page threw nothing and
// broke no content security rule.
import assert from 'node:assert/strict';
import { after, before } from 'node:test';
import { launchBrowser, openPage } from './browser.mjs';
import { startFakeBridge } from './fake_bridge.mjs';

let browser;
const open = [];

export function useBrowser() {
  before(async () => {
    browser = await launchBrowser();
  });
  after(async () => {
    await Promise.all(open.splice(0).map((c) => c()));
    await browser.close();
  });
}

// Starts a fake bridge and opens the page on it (with the token unless the
// fragment says otherwise).
export async function setup({ state, handlers, fragment, init, width, height } = {}) {
  const fb = await startFakeBridge({ state, handlers });
  const page = await openPage(browser, null, { init, width, height });
  const close = async () => {
    await page.context().close();
    await fb.close();
  };
  open.push(close);
  await page.goto(fb.url(fragment));
  return { fb, page, close };
}

export async function finish({ page, close }) {
  const errors = page.errors.slice();
  await close();
  open.splice(open.indexOf(close), 1);
  assert.deepEqual(errors, [], 'the page reported errors');
}

export const text = (page, sel) => page.locator(sel).innerText();

// Waits until the fake bridge has seen n more status polls.
export async function polls(fb, page, n) {
  await calls(fb, page, 'GET', 'status', fb.calls('GET', 'status').length + n);
}

// Waits until the fake bridge has seen n calls of a route in all.
export async function calls(fb, page, method, path, n) {
  const deadline = Date.now() + 15000;
  while (fb.calls(method, path).length < n) {
    if (Date.now() > deadline) throw new Error(`${method} ${path} did not arrive ${n} times`);
    await new Promise((r) => setTimeout(r, 50));
  }
  await page.waitForTimeout(150);
}

export const deferred = () => {
  let resolve;
  const promise = new Promise((r) => {
    resolve = r;
  });
  return { promise, resolve };
};
