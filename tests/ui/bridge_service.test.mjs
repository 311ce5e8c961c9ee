// The bridge in front of the real service: a restart with a new port and
// token is absorbed without the page seeing an error, and a stopped service
// whose ipc.json is left behind is reported as down.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, test } from 'node:test';
import { startStack } from './stack.mjs';

let stack;

before(async () => { stack = await startStack(); });
after(async () => { await stack?.stop(); });

function bridgeFetch(route, init = {}) {
  return fetch(stack.baseUrl + route, { ...init, headers: { 'X-Velmora-Token': stack.token } });
}

test('a service restart is absorbed by one re-discovery', async () => {
  const first = await bridgeFetch('/api/status');
  assert.equal(first.status, 200);
  const before = JSON.parse(fs.readFileSync(stack.ipcFile, 'utf8'));

  await stack.stopService();
  await stack.startService();
  const now = JSON.parse(fs.readFileSync(stack.ipcFile, 'utf8'));
  assert.notEqual(now.token, before.token);

  const res = await bridgeFetch('/api/status');
  assert.equal(res.status, 200, await res.clone().text());
  assert.ok((await res.json()).state);
});

test('a stopped service with a stale ipc.json is service_down', async () => {
  await stack.stopService();
  assert.ok(fs.existsSync(stack.ipcFile));
  const res = await bridgeFetch('/api/connect', { method: 'POST' });
  assert.equal(res.status, 503);
  const doc = await res.json();
  assert.equal(doc.error, 'service_down');
  assert.ok(doc.message_fa.length > 0);

  const start = await bridgeFetch('/api/service/start', { method: 'POST' });
  assert.equal(start.status, 501);
  assert.equal((await start.json()).error, 'not_supported');
});
