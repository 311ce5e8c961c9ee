#!/usr/bin/env python3
"""What Velmora costs while a game runs: the dev stack with the app's real
window under a private Xvfb with openbox, signed in and connected, sampled in
each state for a set time. For the service, the app and each of the app's
browser processes it prints the processor share (percent of one core, from
/proc/<pid>/stat) and the memory at the end of the state (resident and
proportional, from /proc/<pid>/smaps_rollup). Prints one table; asserts
nothing. Everything it starts is stopped at the end, also on Ctrl+C.

States, in order: Home connected (window visible and focused); Routes with the
live chart; minimised; visible behind another window (unfocused);
disconnected idle on Home; the same with the automatic connect on (the
service watching for the chosen games); a long run connected and minimised
whose memory is printed after its first minute and at its end; and, the window
closed (which ends that program), the app started again with -tray: the icon
alone, connected, on a private session bus with a stand-in status-item host
(tests/app/tray_standins.py), and no browser; and last the service
alone while connected, with the icon closed too.

Usage: bench/footprint.py [build dir, default build/dev] [--state-seconds 60]
                          [--long-minutes 30]
"""
import argparse
import json
import os
import pathlib
import secrets
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "app"))
sys.path.insert(0, str(HERE.parent / "tools" / "devstack"))
import xdisplay  # noqa: E402
import velmora_devstack  # noqa: E402
from app_window import descendants, memory_kib  # noqa: E402

EMAIL = "demo@velmora.test"
HZ = os.sysconf("SC_CLK_TCK")
# Where the side bar's links sit in the 1180 x 760 window (measured in the page).
NAV = {"home": (1065, 112), "routes": (1065, 211)}
# Time for the page to settle after a change before sampling starts: the
# few decorative cycles of a new look (about 9 s) are not idle time.
SETTLE = 15


class Local:
    """The service's local API, with the token from ipc.json."""

    def __init__(self, ipc: str):
        doc = json.loads(pathlib.Path(ipc).read_text())
        self.base, self.token = "http://" + doc["addr"], doc["token"]

    def call(self, method: str, path: str, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method)
        req.add_header("Authorization", "Bearer " + self.token)
        with urllib.request.urlopen(req, timeout=timeout) as resp:
            return json.loads(resp.read() or b"null")

    def state(self) -> str:
        return self.call("GET", "/v1/status")["state"]


def perf_works() -> bool:
    """Whether `perf stat` may count another process's processor time here."""
    if not shutil.which("perf"):
        return False
    probe = subprocess.run(["perf", "stat", "-x,", "-e", "task-clock", "-p", str(os.getpid()), "--", "sleep", "0.1"],
                           capture_output=True, text=True)
    return probe.returncode == 0 and "task-clock" in probe.stderr


def perf_ms(output: str) -> float:
    """The task-clock milliseconds in `perf stat -x,` output (0 when the process was gone)."""
    for line in output.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2] == "task-clock":
            try:
                return float(fields[0])
            except ValueError:
                return 0.0
    return 0.0


def cpu_ticks(pid: int) -> int:
    try:
        fields = pathlib.Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except OSError:
        return 0


class Sampler:
    """The measured processes: the service, the app and the app's browser processes."""

    def __init__(self, service_pid: int, app_pid: int):
        self.service_pid, self.app_pid = service_pid, app_pid

    def processes(self) -> list:
        names = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}
        browser = [(names.get(comm, comm), pid) for pid, comm in descendants(self.app_pid)]
        return [("service", self.service_pid), ("app", self.app_pid)] + sorted(browser)

    # The kernel's tick clock counts in 10 ms steps, 0.017 % of a core over a
    # minute: too coarse for a service meant to stay near 0.05 %. perf's
    # task clock (all threads, also those started meanwhile) is exact.
    precise = None

    def measure(self, seconds: float) -> dict:
        """Processor share of each process over `seconds`, memory at the end."""
        procs = self.processes()
        if Sampler.precise is None:
            Sampler.precise = perf_works()
        if Sampler.precise:
            counters = [subprocess.Popen(["perf", "stat", "-x,", "-e", "task-clock", "-p", str(pid), "--",
                                          "sleep", str(seconds)], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.PIPE, text=True) for _, pid in procs]
            used = [perf_ms(c.communicate()[1]) / 1000.0 for c in counters]
            shares = [100.0 * u / seconds for u in used]
        else:
            before, t0 = [cpu_ticks(pid) for _, pid in procs], time.monotonic()
            time.sleep(seconds)
            elapsed = time.monotonic() - t0
            shares = [100.0 * (cpu_ticks(pid) - b) / HZ / elapsed for (_, pid), b in zip(procs, before)]
        return {name: {"cpu": share, "Rss": 0, "Pss": 0, **memory_kib(pid)}
                for (name, pid), share in zip(procs, shares)}


class Bench:
    def __init__(self, args, work: pathlib.Path):
        self.args, self.work = args, work
        self.display = self.stack = self.front = None
        self.rows = []
        self.extra = []  # what the icon-only state started, stopped last to first

    # -------------------------------------------------------------- set-up
    def start(self):
        self.display = xdisplay.Display()
        runtime = self.work / "run"
        runtime.mkdir(mode=0o700)
        # The launcher starts the app with our environment: the private
        # display and folders of the run's own.
        os.environ.update(DISPLAY=self.display.name, XDG_RUNTIME_DIR=str(runtime),
                          XDG_CACHE_HOME=str(self.work / "cache"), HOME=str(self.work))
        os.environ.pop("WAYLAND_DISPLAY", None)
        build = pathlib.Path(self.args.build)
        password = secrets.token_urlsafe(9)
        self.stack = velmora_devstack.Stack(str(build), str(self.work / "stack"))
        info = self.stack.start(EMAIL, password, str(build / "cmd" / "velmora-app" / "velmora-app"))
        self.api = Local(info["ipc"])
        self.stack_ipc = info["ipc"]
        procs = dict(self.stack.procs)
        self.window = xdisplay.wait_for(self.display.window, 60, "the Velmora window")
        self.api.call("POST", "/v1/login", {"email": EMAIL, "password": password})
        self.api.call("POST", "/v1/sync")
        games = [g["id"] for g in self.api.call("GET", "/v1/games") if g.get("kind") == "game"]
        self.api.call("PUT", "/v1/games", {"games": games})
        self.sampler = Sampler(procs["service"].pid, procs["app"].pid)

    def connect(self):
        self.api.call("POST", "/v1/connect")
        xdisplay.wait_for(lambda: self.api.state() == "connected", 120, "the connected state")

    # -------------------------------------------------------------- the window
    def x(self, *args):
        return self.display.x("xdotool", *args)

    def show(self, page: str):
        """The window restored, in front and focused, on `page`."""
        self.x("windowmap", self.window)
        self.x("windowactivate", "--sync", self.window)
        x, y = NAV[page]
        self.x("mousemove", "--window", self.window, str(x), str(y), "click", "1")
        self.x("mousemove", "0", "0")  # no hover look left on the page

    def minimise(self):
        self.x("windowminimize", "--sync", self.window)

    def cover(self):
        """Another window in front of Velmora's, holding the focus."""
        self.front = subprocess.Popen(
            ["display", "-title", "front", "-geometry", "+200+150", "-size", "700x500", "xc:gray30"],
            env=self.display.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        front = xdisplay.wait_for(lambda: self.x("search", "--name", "^front").split("\n")[0], 20,
                                  "the window in front")
        self.x("windowactivate", "--sync", front)

    def uncover(self):
        if self.front and self.front.poll() is None:
            self.front.terminate()
            self.front.wait(timeout=10)

    # -------------------------------------------------------------- states
    def sample(self, label: str, seconds: float):
        time.sleep(SETTLE)
        print(f"footprint: {label} for {seconds:.0f} s", file=sys.stderr, flush=True)
        self.rows.append((label, seconds, self.sampler.measure(seconds)))

    def run(self):
        secs = self.args.state_seconds
        self.connect()
        self.show("home")
        self.sample("Home, connected, visible", secs)
        self.show("routes")
        self.sample("Routes with live chart, connected", secs)
        self.minimise()
        self.sample("minimised, connected", secs)
        self.show("home")
        self.cover()
        self.sample("behind another window, connected", secs)
        self.uncover()
        self.api.call("POST", "/v1/disconnect")
        self.show("home")
        self.sample("Home, disconnected, visible", secs)
        # The automatic connect on: the service looks for the chosen games.
        self.api.call("PUT", "/v1/auto", {"enabled": True})
        self.sample("Home, disconnected, watching for games", secs)
        self.api.call("PUT", "/v1/auto", {"enabled": False})
        self.long_run()
        self.tray_only()
        self.without_app()

    def long_run(self):
        total = self.args.long_minutes * 60
        first = min(60.0, total / 2)
        self.connect()
        self.minimise()
        self.sample("long run, minimised: first minute", first)
        self.rows.append(("long run, minimised: rest", total - first, self.sampler.measure(total - first)))

    def without_app(self):
        """The service alone while connected, as beside a game with the program closed."""
        app = next(p for p in self.extra if p.pid == self.sampler.app_pid)
        app.terminate()
        try:
            app.wait(timeout=15)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait()
        time.sleep(SETTLE)
        print(f"footprint: connected, no app for {self.args.state_seconds:.0f} s", file=sys.stderr, flush=True)
        only = Sampler(self.sampler.service_pid, self.sampler.app_pid)
        only.processes = lambda: [("service", self.sampler.service_pid)]
        self.rows.append(("connected, no app", self.args.state_seconds, only.measure(self.args.state_seconds)))

    def tray_only(self):
        secs = self.args.state_seconds
        app = dict(self.stack.procs)["app"]
        self.display.x("wmctrl", "-c", "Velmora")
        app.wait(timeout=30)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.extra.append(bus)
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=bus.stdout.readline().strip(),
                   XDG_CONFIG_HOME=str(self.work / "config"), NO_AT_BRIDGE="1")
        host = subprocess.Popen(["/usr/bin/python3", str(HERE.parent / "tests" / "app" / "tray_standins.py"),
                                 "watcher"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.extra.append(host)
        host.stdout.readline()  # ready
        prefs = self.work / "config" / "Velmora"
        prefs.mkdir(parents=True, exist_ok=True)
        (prefs / "prefs.json").write_text('{"notify": true, "sign_in": true}\n')
        build = pathlib.Path(self.args.build)
        data = os.path.dirname(self.stack_ipc)
        tray = subprocess.Popen([str(build / "cmd" / "velmora-app" / "velmora-app"), "-tray", "-data", data],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.extra.append(tray)
        host.stdout.readline()  # registered
        self.sampler = Sampler(self.sampler.service_pid, tray.pid)
        self.sample("icon only (-tray), connected", secs)

    # -------------------------------------------------------------- output
    def table(self):
        names = []
        for _, _, row in self.rows:
            names += [n for n in row if n not in names]
        print(f"footprint on the dev stack ({self.args.build}; Xvfb 1280x1024, software drawing, "
              f"{os.cpu_count()} cores); processor share in % of one core over the state "
              f"({'perf task clock' if Sampler.precise else 'kernel tick clock, 0.017 % steps a minute'}), "
              "memory at its end in MiB (RSS/PSS)")
        head = ["state", "s"] + [f"{n} %" for n in names] + ["app+browser %"] + [f"{n} MiB" for n in names]
        lines = [head]
        for label, secs, row in self.rows:
            app_side = sum(v["cpu"] for n, v in row.items() if n != "service")
            cells = [label, f"{secs:.0f}"]
            cells += [f"{row[n]['cpu']:.3f}" if n in row else "-" for n in names]
            cells.append(f"{app_side:.3f}")
            cells += [f"{row[n]['Rss'] / 1024:.0f}/{row[n]['Pss'] / 1024:.0f}" if n in row else "-"
                      for n in names]
            lines.append(cells)
        widths = [max(len(line[i]) for line in lines) for i in range(len(head))]
        for line in lines:
            print("| " + " | ".join(c.ljust(w) for c, w in zip(line, widths)) + " |")

    def stop(self):
        self.uncover()
        for proc in reversed(self.extra):
            if proc.stdin:
                proc.stdin.close()
            if proc.poll() is None:
                proc.terminate()
                proc.wait(timeout=10)
        if self.stack:
            self.stack.stop()
        if self.display:
            self.display.close()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--state-seconds", type=float, default=60)
    parser.add_argument("--long-minutes", type=float, default=30)
    args = parser.parse_args()
    # A stop request becomes an exception, so that everything started is stopped.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(130))
    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora-footprint-"))
    bench = Bench(args, work)
    try:
        bench.start()
        bench.run()
    except (KeyboardInterrupt, subprocess.SubprocessError, OSError, RuntimeError) as err:
        print(f"footprint: stopped ({type(err).__name__}); the states measured so far:", file=sys.stderr)
    finally:
        bench.stop()
        shutil.rmtree(work, ignore_errors=True)
    bench.table()
    return 0


if __name__ == "__main__":
    sys.exit(main())
