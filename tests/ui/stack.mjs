// Starts the real stack on loopback for browser tests: the dev control
// server, echo relays, the fake engine, `velmora-svc run` and
// `velmora-app -dev`, in a temporary data folder that stop() removes.
//
//   const stack = await startStack();          // VELMORA_BUILD or build/dev
//   await page.goto(stack.pageUrl);            // the app's page with its token
//   await stack.stop();
//
// The app hands addresses to a stand-in `xdg-open` that only records them
// (stack.opened()), so no real browser or launcher starts.

import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
import net from 'node:net';
import { randomBytes } from 'node:crypto';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// (delay, jitter, loss %) per relay, so that routes grade differently.
const RELAYS = [['5ms', '1ms', '0'], ['40ms', '5ms', '2'], ['120ms', '20ms', '10']];
const ENTRY = ['15ms', '2ms', '0'];
const LINE_TIMEOUT_MS = 15000;

// A port number that is free on 127.0.0.1 for both TCP and UDP.
async function freeUdpTcpPort() {
  for (let i = 0; i < 100; i++) {
    const tcp = net.createServer();
    await new Promise((resolve, reject) => tcp.once('error', reject).listen(0, '127.0.0.1', resolve));
    const { port } = tcp.address();
    const udp = dgram.createSocket('udp4');
    const free = await new Promise((resolve) => {
      udp.once('error', () => resolve(false));
      udp.bind(port, '127.0.0.1', () => resolve(true));
    });
    await new Promise((r) => tcp.close(r));
    await new Promise((r) => { try { udp.close(r); } catch { r(); } });
    if (free) return port;
  }
  throw new Error('no port free for both TCP and UDP');
}

function tool(build, name) {
  return path.join(build, 'tools', name, name);
}

// The first line a child writes to standard output.
async function firstLine(child, what) {
  const lines = readline.createInterface({ input: child.stdout });
  const timer = setTimeout(() => lines.close(), LINE_TIMEOUT_MS);
  try {
    for await (const line of lines) return line;
  } finally {
    clearTimeout(timer);
  }
  throw new Error(`${what} printed nothing (exit code ${child.exitCode})`);
}

async function waitForFile(file, ms = LINE_TIMEOUT_MS) {
  const until = Date.now() + ms;
  while (!fs.existsSync(file)) {
    if (Date.now() > until) throw new Error(`${file} did not appear`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Stops a child (and its process group) with SIGINT, then SIGKILL.
async function stopChild(child, ms = 10000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  try { process.kill(-child.pid, 'SIGINT'); } catch { /* already gone */ }
  const timer = setTimeout(() => { try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ } }, ms);
  await exited;
  clearTimeout(timer);
}

export async function startStack({ build = process.env.VELMORA_BUILD ?? 'build/dev',
                                   email = 'demo@velmora.test', app = true } = {}) {
  build = path.resolve(build);
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-stack-'));
  const children = [];
  const run = (exe, args, opts = {}) => {
    const child = spawn(exe, args, { detached: true, stdio: ['ignore', 'pipe', 'inherit'], ...opts });
    children.push(child);
    return child;
  };
  const password = randomBytes(9).toString('base64url');
  const svcData = path.join(dataDir, 'svc');
  const ipcFile = path.join(svcData, 'ipc.json');
  const openedLog = path.join(dataDir, 'opened.log');
  const stack = { dataDir, svcData, ipcFile, email, password };
  let svc = null;

  // Relays answer echo probes on one port number over both UDP and TCP.
  const startEcho = async ([delay, jitter, loss]) => {
    const port = await freeUdpTcpPort();
    const child = run(tool(build, 'velmora-echo'),
      ['-udp-port', String(port), '-tcp-port', String(port), '-delay', delay, '-jitter', jitter, '-loss', loss]);
    await firstLine(child, 'velmora-echo');
    return port;
  };

  stack.startService = async () => {
    fs.rmSync(ipcFile, { force: true });
    svc = run(path.join(build, 'cmd', 'velmora-svc', 'velmora-svc'),
      ['run', '-control', stack.controlUrl, '-data', svcData, '-engine', tool(build, 'velmora-fake-engine')],
      { stdio: ['ignore', 'ignore', 'inherit'] });
    await waitForFile(ipcFile);
  };
  // Stops the service and leaves its (now stale) ipc.json in place.
  stack.stopService = async () => { if (svc) await stopChild(svc); };
  // The service's own answer, straight from its local API.
  stack.serviceGet = async (route) => {
    const { addr, token } = JSON.parse(fs.readFileSync(ipcFile, 'utf8'));
    const res = await fetch(`http://${addr}${route}`, { headers: { Authorization: `Bearer ${token}` } });
    return { status: res.status, body: await res.json() };
  };
  stack.opened = () => (fs.existsSync(openedLog) ? fs.readFileSync(openedLog, 'utf8').split('\n').filter(Boolean) : []);
  stack.stop = async () => {
    for (const child of [...children].reverse()) await stopChild(child);
    fs.rmSync(dataDir, { recursive: true, force: true });
  };

  try {
    const relayPorts = [];
    for (const r of RELAYS) relayPorts.push(await startEcho(r));
    const entryPort = await startEcho(ENTRY);
    const pwFile = path.join(dataDir, 'devctl-password.txt');
    fs.writeFileSync(pwFile, `${password}\n`, { mode: 0o600 });
    const ctl = run(tool(build, 'velmora-devctl'),
      ['-email', email, '-password-file', pwFile, '-relay-addr', '127.0.0.1',
       '-relay-echo-ports', relayPorts.join(','), '-entry-echo-port', String(entryPort)]);
    stack.controlUrl = JSON.parse(await firstLine(ctl, 'velmora-devctl')).url;
    await stack.startService();

    if (app) {
      const bin = path.join(dataDir, 'bin');
      fs.mkdirSync(bin);
      // A runtime folder of its own: the one-instance lock of a developer's app stays out of the way.
      const runtime = path.join(dataDir, 'run');
      fs.mkdirSync(runtime, { mode: 0o700 });
      fs.writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedLog}'\n`, { mode: 0o755 });
      const appChild = run(path.join(build, 'cmd', 'velmora-app', 'velmora-app'), ['-dev', '-data', svcData],
        { env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, XDG_RUNTIME_DIR: runtime } });
      const line = await firstLine(appChild, 'velmora-app');
      const m = /^Velmora (http:\/\/[^/]+)\/#t=([0-9a-f]{64})$/.exec(line);
      if (!m) throw new Error(`velmora-app printed "${line}"`);
      [stack.pageUrl, stack.baseUrl, stack.token] = [m[0].slice('Velmora '.length), m[1], m[2]];
    }
    return stack;
  } catch (err) {
    await stack.stop();
    throw err;
  }
}
