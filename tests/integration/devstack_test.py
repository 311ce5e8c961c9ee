"""The dev stack as a newcomer starts it: the launcher run from the repository
root with a relative build folder, signed in with the credentials it prints,
connected, and stopped with a signal, leaving no process behind."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
from velmora_harness import wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def children(pid, direct=False):
    """Pids of every live descendant of `pid` (with `direct`, of its children only)."""
    parents = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        if fields[0] not in "ZX":
            parents.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in parents.get(todo.pop(), []):
            found.append(child)
            if not direct:
                todo.append(child)
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rfind(")") + 2] not in "ZX"


def ignore_sigint():
    # What a shell does to a command that a script starts in the background.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


class Launcher:
    def __init__(self, data, extra=(), env=None):
        build = os.path.relpath(os.environ["VELMORA_BUILD_DIR"], ROOT)
        self.proc = subprocess.Popen(
            [sys.executable, "tools/devstack/velmora_devstack.py", "--build", build, "--data", data, *extra],
            cwd=ROOT, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, preexec_fn=ignore_sigint,
            env=env)
        self.banner = {}
        for line in self.proc.stdout:
            match = re.match(r"  ([A-Za-z ]+?) +: (.*)", line.rstrip("\n"))
            if match:
                self.banner[match.group(1)] = match.group(2)
            if line.startswith("  try "):
                break
        if "try" not in self.banner:
            raise AssertionError("no banner: %s %s" % (self.banner, self.proc.stdout.read()))

    def stop(self, sig):
        """Signals the launcher; returns its exit status and the rest of its output."""
        self.proc.send_signal(sig)
        try:
            rest = self.proc.communicate(timeout=60)[0]
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise AssertionError("the launcher did not stop on %s" % sig)
        return self.proc.returncode, rest


class LocalAPI:
    def __init__(self, ipc):
        with open(ipc) as f:
            disc = json.load(f)
        self.addr, self.token = disc["addr"], disc["token"]

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request("http://" + self.addr + path, data=data, method=method)
        req.add_header("Authorization", "Bearer " + self.token)
        try:
            with urllib.request.urlopen(req, timeout=90) as resp:
                return resp.status, json.loads(resp.read().decode() or "null")
        except urllib.error.HTTPError as err:
            return err.code, err.read().decode()


class DevStackTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="velmora-devstack-")
        self.launcher = None

    def tearDown(self):
        if self.launcher and self.launcher.proc.poll() is None:
            for pid in children(self.launcher.proc.pid):
                os.kill(pid, signal.SIGKILL)
            self.launcher.proc.kill()
            self.launcher.proc.communicate()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def start(self, extra=(), env=None, components=9):
        self.launcher = Launcher(os.path.join(self.tmp, "demo"), extra, env)
        # Three relays, the entry server, three far regions' reference
        # servers, the control server, the service (the app when asked for)
        # and no engine yet.
        started = children(self.launcher.proc.pid, direct=True)
        self.assertEqual(len(started), components, started)
        return self.launcher

    def signed_in_with_cs2(self, launcher):
        """Signs in with the banner's account and chooses Counter-Strike 2."""
        email, password = launcher.banner["sign in with"].split(" / ")
        api = LocalAPI(launcher.banner["local API"].split("(token in ")[1].rstrip(")"))
        self.assertEqual(api.call("POST", "/v1/login", {"email": email, "password": password})[0], 200)
        self.assertEqual(api.call("POST", "/v1/sync")[0], 200)
        self.assertEqual(api.call("PUT", "/v1/games", {"games": ["cs2"]})[0], 200)
        return api

    def stop_and_check_nothing_is_left(self, sig, started):
        code, rest = self.launcher.stop(sig)
        self.assertEqual(code, 0, rest)
        self.assertIn("dev stack stopped; data kept in ", rest)
        wait_for(lambda: not any(alive(p) for p in started), timeout=10, what="every component to end")

    def test_newcomer_signs_in_connects_and_stops_it_with_ctrl_c(self):
        launcher = self.start()
        email, password = launcher.banner["sign in with"].split(" / ")
        ipc = launcher.banner["local API"].split("(token in ")[1].rstrip(")")
        api = LocalAPI(ipc)
        self.assertEqual(launcher.banner["local API"].split()[0], "http://" + api.addr)

        # The banner's own curl line works as printed.
        curl = launcher.banner["try"]
        status = json.loads(subprocess.run(["bash", "-c", curl + " -sS"], capture_output=True, text=True,
                                           check=True, timeout=30).stdout)
        self.assertEqual(status["state"], "needs_activation")

        self.assertEqual(api.call("POST", "/v1/login", {"email": email, "password": password})[0], 200)
        self.assertEqual(api.call("POST", "/v1/sync")[0], 200)
        games = [g["id"] for g in api.call("GET", "/v1/games")[1] if g["kind"] == "game"]
        self.assertTrue(games)
        self.assertEqual(api.call("PUT", "/v1/games", {"games": games})[0], 200)

        code, body = api.call("POST", "/v1/connect")
        self.assertEqual(code, 200, body)
        status = api.call("GET", "/v1/status")[1]
        self.assertEqual((status["state"], status["engine"]), ("connected", "running"), status)
        # What the demo is for: far regions go through the relay, near ones direct.
        decided = {(d["game_id"], d["region_id"]): d for d in status["decisions"]}
        for key in [("cs2", "me"), ("fortnite", "tr")]:
            self.assertEqual(decided[key]["reason"], "tunnel_faster", decided)
            self.assertGreater(decided[key]["gain_ms"], 0, decided)
            self.assertTrue(decided[key]["use_tunnel"], decided)
        for key in [("cs2", "eu"), ("fortnite", "eu")]:
            self.assertEqual(decided[key]["reason"], "direct_faster", decided)
            self.assertFalse(decided[key]["use_tunnel"], decided)
        wait_for(lambda: api.call("GET", "/v1/live")[1]["points"], timeout=20, what="live samples")
        # Each chosen region's live figures start from the connect's own.
        regions = {(r["game_id"], r["region_id"]): r for r in api.call("GET", "/v1/live")[1]["regions"]}
        self.assertEqual(set(regions), set(decided))
        for key in [("cs2", "me"), ("fortnite", "tr")]:
            self.assertEqual(regions[key]["decision"], "tunnel", regions[key])
            self.assertGreater(regions[key]["gain_ms"], 0, regions[key])
        for key in [("cs2", "eu"), ("fortnite", "eu")]:
            self.assertEqual(regions[key]["decision"], "direct", regions[key])
        started = children(launcher.proc.pid)
        self.assertEqual(len(started), 10, "the engine runs beside the nine components")

        self.assertEqual(api.call("POST", "/v1/disconnect")[0], 200)
        self.assertEqual(api.call("GET", "/v1/status")[1]["state"], "disconnected")
        self.stop_and_check_nothing_is_left(signal.SIGINT, started)

        with open(os.path.join(self.tmp, "demo", "devctl.log")) as f:
            self.assertIn("POST /v1/login", f.read())

    def test_a_shifted_far_region_goes_stale_without_a_reroute(self):
        # Dubai turns near 6 s after the first connect, which comes later than
        # that after the start; regions are measured every second.
        launcher = self.start(extra=("--shift", "me=5@6", "--region-every", "1s"))
        self.assertEqual(launcher.banner["shift"], "me direct 110 ms -> 5 ms 6 s after the first connect")
        api = self.signed_in_with_cs2(launcher)
        time.sleep(7)
        code, body = api.call("POST", "/v1/connect")
        self.assertEqual(code, 200, body)

        def dubai():
            live = api.call("GET", "/v1/live")[1]
            return next(r for r in live["regions"] if r["region_id"] == "me")

        first = dubai()
        self.assertEqual(first["decision"], "tunnel", "the connect came after the shift: %s" % first)
        wait_for(lambda: dubai()["samples"] >= 3, timeout=20, what="live measurements")
        self.assertFalse(dubai()["stale"], dubai())
        self.assertGreater(dubai()["direct_ms"], 100, "the injected 110 ms: %s" % dubai())
        wait_for(lambda: dubai()["stale"], timeout=60, what="Dubai's decision to go stale")
        late = dubai()
        self.assertEqual(late["verdict"], "direct", late)
        self.assertLess(late["direct_ms"], late["tunnel_ms"], late)
        status = api.call("GET", "/v1/status")[1]
        me = next(d for d in status["decisions"] if d["region_id"] == "me")
        self.assertTrue(me["use_tunnel"], "the service never re-routes by itself")
        self.assertEqual(api.call("POST", "/v1/disconnect")[0], 200)
        self.stop_and_check_nothing_is_left(signal.SIGINT, children(launcher.proc.pid))

    def test_a_stand_in_game_connects_and_disconnects_by_itself(self):
        # The stand-in starts 8 s after the launcher (after sign-in and the
        # setting) and runs for 20 s, well past the connect's own measuring
        # even in a sanitizer build (it ran 6 s, which a slow connect ate up,
        # and the game had ended by the check); the grace is one second.
        launcher = self.start(extra=("--game", "cs2.exe@8+20"))
        self.assertEqual(launcher.banner["game"], "stand-in cs2.exe from 8 s for 20 s")
        api = self.signed_in_with_cs2(launcher)
        self.assertEqual(api.call("PUT", "/v1/auto", {"enabled": True, "disconnect_after_s": 1})[0], 200)
        state = lambda: api.call("GET", "/v1/status")[1]  # noqa: E731
        wait_for(lambda: state()["state"] == "connected", timeout=30, what="the automatic connect")
        self.assertEqual((state()["auto"]["by"], state()["auto"]["game_id"]), ("auto", "cs2"))
        wait_for(lambda: state()["state"] == "disconnected", timeout=45, what="the automatic disconnect")
        self.stop_and_check_nothing_is_left(signal.SIGINT, children(launcher.proc.pid))

    def test_the_demo_without_a_display_serves_the_app_on_the_services_data(self):
        # A stand-in for the default browser that records what it is given (nothing).
        bin_dir = os.path.join(self.tmp, "bin")
        os.makedirs(bin_dir)
        opened = os.path.join(self.tmp, "opened")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nprintf '%%s\\n' \"$1\" >> '%s'\n" % opened)
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
        app = os.path.join(os.environ["VELMORA_BUILD_DIR"], "cmd", "velmora-app", "velmora-app")
        launcher = self.start(extra=("--app", os.path.relpath(app, ROOT)), env=env, components=10)

        page = launcher.banner["app"].split()[0]
        match = re.fullmatch(r"(http://127\.0\.0\.1:\d+)/#t=([0-9a-f]{64})", page)
        self.assertIsNotNone(match, launcher.banner)
        base, token = match.groups()
        with urllib.request.urlopen(base + "/", timeout=30) as resp:
            self.assertIn("<!doctype html>", resp.read().decode().lower())
        # The bridge reaches this stack's service, not a service_down page.
        req = urllib.request.Request(base + "/api/status", headers={"X-Velmora-Token": token})
        with urllib.request.urlopen(req, timeout=30) as resp:
            self.assertEqual(json.loads(resp.read().decode())["state"], "needs_activation")
        # The address carries the token: it goes to the terminal only, never on a
        # browser's command line (which every user of the machine can read).
        self.assertFalse(os.path.exists(opened), "the page address was handed to a browser")

        # A second -dev app on the same data folder finds the first and says
        # so; one on another folder (a second dev stack) runs beside it.
        svc_data = os.path.join(self.tmp, "demo", "svc")
        again = subprocess.run([app, "-dev", "-data", svc_data], env=env, capture_output=True, text=True,
                               timeout=30)
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout, "")
        self.assertIn("another velmora-app -dev serves the data folder " + svc_data, again.stderr)
        other = subprocess.Popen([app, "-dev", "-data", os.path.join(self.tmp, "other")], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertRegex(other.stdout.readline(), r"^Velmora http://127\.0\.0\.1:\d+/#t=")
        finally:
            other.terminate()
            other.communicate(timeout=30)
        self.stop_and_check_nothing_is_left(signal.SIGINT, children(launcher.proc.pid))

    def test_sigterm_stops_it_too(self):
        launcher = self.start()
        self.stop_and_check_nothing_is_left(signal.SIGTERM, children(launcher.proc.pid))


if __name__ == "__main__":
    unittest.main(verbosity=2)
