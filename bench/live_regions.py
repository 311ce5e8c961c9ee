#!/usr/bin/env python3
"""The live region figures on the dev stack: connects with every demo game
chosen, lets the service measure the regions again for a while, and prints per
region the live figures beside the delays the stack injects (ms off), and the
extra TCP connects per minute to each far region's reference server (counted as
the connections the service closed within the last minute, which stay in
TIME-WAIT for 60 s). Prints figures; asserts nothing.

Usage: bench/live_regions.py [build dir, default build/dev] [--seconds N] [--region-every D]
"""

import argparse
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "tools", "devstack"))
import velmora_devstack  # noqa: E402

# The dev control server's demo legs from the first relay (tools/velmora-devctl/demo_data.cpp:
# 18 ms, then 3 ms more per region in sorted order) and that relay's echo delay.
RELAY1_LEGS = {"as": 18, "eu": 21, "me": 24, "tr": 27}
RELAY1_MS = 5


def call(addr, token, method, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request("http://" + addr + path, data=data, method=method)
    req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=90) as resp:
        return json.loads(resp.read().decode() or "null")


def time_wait_to(port):
    """Connections to 127.0.0.1:port that this machine closed within the last minute."""
    out = subprocess.run(["ss", "-Htan", "state", "time-wait", "dst", "127.0.0.1:%d" % port],
                         capture_output=True, text=True, check=True).stdout
    return len([line for line in out.splitlines() if line.strip()])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--seconds", type=int, default=150)
    parser.add_argument("--region-every", default="30s")
    args = parser.parse_args()

    data = tempfile.mkdtemp(prefix="velmora-bench-live-")
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tools/devstack/velmora_devstack.py"),
                             "--build", args.build, "--data", data, "--region-every", args.region_every],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    banner = {}
    for line in proc.stdout:
        m = re.match(r"  ([A-Za-z ]+?) +: (.*)", line.rstrip("\n"))
        if m:
            banner[m.group(1)] = m.group(2)
        if line.startswith("  try "):
            break
    try:
        email, password = banner["sign in with"].split(" / ")
        with open(banner["local API"].split("(token in ")[1].rstrip(")")) as f:
            disc = json.load(f)
        addr, token = disc["addr"], disc["token"]
        ports = {}
        with open(os.path.join(data, "netdelay.txt")) as f:
            delays = dict(item.split("=") for item in f.read().strip().split(","))
        for region, ms in velmora_devstack.FAR_REGIONS.items():
            ports[region] = next(int(p) for p, d in delays.items() if int(d) == ms)

        call(addr, token, "POST", "/v1/login", {"email": email, "password": password})
        call(addr, token, "POST", "/v1/sync")
        games = [g["id"] for g in call(addr, token, "GET", "/v1/games") if g["kind"] == "game"]
        call(addr, token, "PUT", "/v1/games", {"games": games})
        call(addr, token, "POST", "/v1/connect")
        route = call(addr, token, "GET", "/v1/status")["route_id"]
        print("connected over %s; measuring for %d s, regions every %s" % (route, args.seconds, args.region_every))

        seen = {}  # region key -> list of (direct, tunnel) per new figure time
        per_minute = {r: [] for r in ports}
        began = time.monotonic()
        while time.monotonic() - began < args.seconds:
            for r in call(addr, token, "GET", "/v1/live")["regions"]:
                key = "%s/%s" % (r["game_id"], r["region_id"])
                figures = seen.setdefault(key, {})
                if r["at"] and r["direct_ms"] is not None:
                    figures[r["at"]] = (r["direct_ms"], r["tunnel_ms"])
            if time.monotonic() - began >= 60:
                for region, port in ports.items():
                    per_minute[region].append(time_wait_to(port))
            time.sleep(2)

        print("%-12s %8s %10s %8s %10s %10s %8s" % ("region", "samples", "direct", "injected", "off",
                                                    "tunnel", "expected"))
        for key, figures in sorted(seen.items()):
            region = key.split("/")[1]
            direct = statistics.median(d for d, _ in figures.values())
            tunnel = statistics.median(t for _, t in figures.values())
            injected = velmora_devstack.FAR_REGIONS.get(region)
            expected = RELAY1_MS + RELAY1_LEGS[region] if route == "relay-1" else None
            print("%-12s %8d %8.1f ms %8s %10s %8.1f ms %8s" % (
                key, len(figures), direct, "%d ms" % injected if injected else "near",
                "%+.1f ms" % (direct - injected) if injected else "-", tunnel,
                "%d ms" % expected if expected else "?"))
        for region, counts in per_minute.items():
            if counts:
                print("connects per minute to %s's reference server: %.1f (median of %d readings, all chosen "
                      "games' regions named %s together)" % (region, statistics.median(counts), len(counts),
                                                             region))
        call(addr, token, "POST", "/v1/disconnect")
    finally:
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=60)


if __name__ == "__main__":
    main()
