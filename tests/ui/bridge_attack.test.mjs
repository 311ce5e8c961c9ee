// A page from another loopback origin must not read from the app's bridge
// nor make it act, whatever request form the browser allows it; and a
// request naming a host that is not loopback is refused.

import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { launchBrowser } from './browser.mjs';
import { startStack } from './stack.mjs';

let stack;
let browser;
let attacker;  // the foreign origin's server
let attackerUrl;

function bridgeFetch(route, init = {}) {
  return fetch(stack.baseUrl + route, {
    ...init, headers: { 'X-Velmora-Token': stack.token, ...(init.headers ?? {}) },
  });
}

before(async () => {
  stack = await startStack();
  const login = await bridgeFetch('/api/login', {
    method: 'POST', body: JSON.stringify({ email: stack.email, password: stack.password }),
  });
  assert.equal(login.status, 200, await login.text());
  attacker = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>elsewhere</title><body></body>');
  });
  await new Promise((r) => attacker.listen(0, '127.0.0.1', r));
  attackerUrl = `http://127.0.0.1:${attacker.address().port}/`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await new Promise((r) => (attacker ? attacker.close(r) : r()));
  await stack?.stop();
});

async function signedInState() {
  const { status, body } = await stack.serviceGet('/v1/status');
  assert.equal(status, 200);
  return { email: body.account_email ?? '', state: body.state };
}

test('a foreign page can neither read nor act', async () => {
  const before = await signedInState();
  assert.equal(before.email, stack.email);

  const page = await browser.newPage();
  await page.goto(attackerUrl);
  const outcomes = await page.evaluate(async (bridge) => {
    const results = {};
    const attempt = async (name, fn) => {
      try { results[name] = await fn(); } catch (err) { results[name] = `blocked: ${err.name}`; }
    };
    await attempt('read status', async () => (await fetch(`${bridge}/api/status`)).text());
    await attempt('read status with a guessed token', async () =>
      (await fetch(`${bridge}/api/status`, { headers: { 'X-Velmora-Token': '0'.repeat(64) } })).text());
    for (const route of ['/api/logout', '/api/connect']) {
      await attempt(`cors post ${route}`, async () =>
        (await fetch(bridge + route, { method: 'POST', body: '{}' })).text());
      await attempt(`no-cors post ${route}`, async () => {
        const res = await fetch(bridge + route, { method: 'POST', mode: 'no-cors', body: '{}' });
        return `opaque:${res.type}:${await res.text()}`;
      });
      await attempt(`text/plain post ${route}`, async () => {
        const res = await fetch(bridge + route, {
          method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: '{"full":true}',
        });
        return `opaque:${res.type}:${await res.text()}`;
      });
    }
    // A classic form post into a hidden frame.
    await new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.name = 'sink';
      document.body.appendChild(frame);
      const form = document.createElement('form');
      form.method = 'POST';
      form.action = `${bridge}/api/logout`;
      form.target = 'sink';
      form.enctype = 'text/plain';
      const field = document.createElement('input');
      field.name = '{"a":"';
      field.value = '"}';
      form.appendChild(field);
      document.body.appendChild(form);
      frame.onload = resolve;
      form.submit();
      setTimeout(resolve, 3000);
    });
    // The app's page itself inside a frame.
    results.frame = await new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.src = `${bridge}/`;
      frame.onload = () => {
        try { resolve(`readable: ${frame.contentDocument?.body?.innerText ?? ''}`); } catch (err) {
          resolve(`blocked: ${err.name}`);
        }
      };
      document.body.appendChild(frame);
      setTimeout(() => resolve('blocked: no load'), 3000);
    });
    return results;
  }, stack.baseUrl);

  const { frame, ...requests } = outcomes;
  for (const [name, outcome] of Object.entries(requests)) {
    assert.ok(outcome.startsWith('blocked') || outcome === 'opaque:opaque:',
      `${name} should be blocked or opaque, got ${outcome}`);
  }
  // A refused frame shows the browser's empty error document, never the page.
  assert.ok(frame.startsWith('blocked') || frame === 'readable: ', `frame: ${frame}`);
  // The bridge page refuses to be framed: its frame never shows its content.
  const framed = page.frames().find((f) => f.url().startsWith(stack.baseUrl));
  if (framed) {
    const text = await framed.evaluate(() => document.body?.innerText ?? '').catch(() => '');
    assert.equal(text, '');
  }
  await page.close();

  const afterwards = await signedInState();
  assert.deepEqual(afterwards, before, 'the service saw no action');
});

test('the page itself works with its token', async () => {
  const page = await browser.newPage();
  await page.goto(stack.pageUrl);
  const status = await page.evaluate(async (token) => {
    const res = await fetch('/api/status', { headers: { 'X-Velmora-Token': token } });
    return { code: res.status, body: await res.json() };
  }, stack.token);
  assert.equal(status.code, 200);
  assert.equal(status.body.account_email, stack.email);
  await page.close();
});

test('a rebinding-style Host is refused, even for the page', async () => {
  const { port } = new URL(stack.baseUrl);
  for (const route of ['/', '/index.html', '/api/status']) {
    const status = await new Promise((resolve, reject) => {
      http.get({ host: '127.0.0.1', port, path: route,
        headers: { Host: `attacker.example:${port}`, 'X-Velmora-Token': stack.token } },
      (res) => { res.resume(); resolve(res.statusCode); }).on('error', reject);
    });
    assert.equal(status, 403, route);
  }
});
