#!/usr/bin/env python3
"""Starts the dev stack on loopback: the dev control server, echo relays with
different delays and losses, and velmora-svc with the fake engine in a
temporary data folder. Ctrl+C stops everything."""

import argparse
import json
import os
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import time

# (delay, jitter, loss %) per relay, so that routes grade differently.
RELAYS = [("5ms", "1ms", "0"), ("40ms", "5ms", "2"), ("120ms", "20ms", "10")]
ENTRY = ("15ms", "2ms", "0")


def free_port():
    """A port that is free for both UDP and TCP on 127.0.0.1."""
    for _ in range(100):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind(("127.0.0.1", 0))
            port = tcp.getsockname()[1]
            try:
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                    udp.bind(("127.0.0.1", port))
                    return port
            except OSError:
                continue
    raise RuntimeError("no free port")


class Stack:
    def __init__(self, build, data):
        # Absolute, so that every program finds its files whatever folder it runs in.
        self.build, self.data = os.path.abspath(build), os.path.abspath(data)
        self.procs = []

    def tool(self, name):
        return os.path.join(self.build, "tools", name, name)

    def spawn(self, args, **kw):
        proc = subprocess.Popen(args, start_new_session=True, **kw)
        self.procs.append(proc)
        return proc

    def start_echo(self, delay, jitter, loss):
        port = free_port()
        proc = self.spawn([self.tool("velmora-echo"), "-udp-port", str(port), "-tcp-port", str(port),
                           "-delay", delay, "-jitter", jitter, "-loss", loss],
                          stdout=subprocess.PIPE, text=True)
        proc.stdout.readline()  # the ports line: listening
        return port

    def start(self, email, password):
        relay_ports = [self.start_echo(*r) for r in RELAYS]
        entry_port = self.start_echo(*ENTRY)
        pw_file = os.path.join(self.data, "devctl-password.txt")
        os.makedirs(self.data, exist_ok=True)
        with open(os.open(pw_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write(password + "\n")
        ctl = self.spawn([self.tool("velmora-devctl"), "-email", email, "-password-file", pw_file,
                          "-relay-addr", "127.0.0.1",
                          "-relay-echo-ports", ",".join(map(str, relay_ports)),
                          "-entry-echo-port", str(entry_port)],
                         stdout=subprocess.PIPE, text=True)
        url = json.loads(ctl.stdout.readline())["url"]
        svc_data = os.path.join(self.data, "svc")
        self.spawn([os.path.join(self.build, "cmd", "velmora-svc", "velmora-svc"), "run",
                    "-control", url, "-data", svc_data,
                    "-engine", self.tool("velmora-fake-engine")])
        ipc = os.path.join(svc_data, "ipc.json")
        deadline = time.monotonic() + 15
        while not os.path.exists(ipc) and time.monotonic() < deadline:
            time.sleep(0.05)
        return url, relay_ports, entry_port, ipc

    def stop(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
        for proc in reversed(self.procs):
            try:
                proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build", default="build/dev", help="build folder (default build/dev)")
    parser.add_argument("--data", help="data folder (default: a new temporary folder)")
    parser.add_argument("--email", default="demo@velmora.test")
    args = parser.parse_args()

    data = args.data or tempfile.mkdtemp(prefix="velmora-demo-")
    password = secrets.token_urlsafe(9)
    stack = Stack(args.build, data)
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    try:
        url, relays, entry, ipc = stack.start(args.email, password)
        print("Velmora dev stack is running (Ctrl+C stops it)")
        print("  control server : %s" % url)
        print("  echo relays    : %s (entry %d)" % (", ".join("127.0.0.1:%d" % p for p in relays), entry))
        print("  service ipc    : %s" % ipc)
        print("  service log    : %s" % os.path.join(data, "svc", "svc.log"))
        print("  sign in with   : %s / %s" % (args.email, password))
        sys.stdout.flush()
        while not stopping and all(p.poll() is None for p in stack.procs):
            time.sleep(0.2)
        for p in stack.procs:
            if p.poll() is not None and not stopping:
                print("a component exited with status %s: %s" % (p.returncode, " ".join(p.args[:2])))
    except KeyboardInterrupt:
        pass
    finally:
        stack.stop()
        print("dev stack stopped; data kept in %s" % data)


if __name__ == "__main__":
    main()
