#!/usr/bin/env python3
"""The app's window on Linux under a private Xvfb: time from starting the
program to the window on screen and to the first drawn status (the window's
picture shows the interface; sampled by screenshots, so figures carry about
0.1 s of sampling error), and the memory of the app process itself apart
from the browser's own processes. Prints figures; asserts nothing.

Usage: bench/app_window.py [build dir, default build/dev] [--runs N]
The program is velmora-app when the build has it, else the window probe on a
small page (the output says which).
"""
import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "app"))
import xdisplay  # noqa: E402

def memory_kib(pid: int) -> dict:
    """Resident and proportional set sizes from smaps_rollup, in KiB."""
    out = {}
    try:
        for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                out[key] = int(rest.split()[0])
    except OSError:
        pass
    return out


def descendants(pid: int) -> list:
    out = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True, text=True).stdout
    children = {}
    for line in out.splitlines():
        p, pp, comm = line.split(None, 2)
        children.setdefault(int(pp), []).append((int(p), comm.strip()))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def one_run(command: list, env: dict, display: xdisplay.Display, work: pathlib.Path) -> dict:
    started = time.monotonic()
    proc = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = xdisplay.wait_for(display.window, 30, "the window")
        shown = time.monotonic() - started
        shot = work / "shot.png"
        xdisplay.wait_for(lambda: display.drawn(window, shot), 60, "the drawn page")
        drawn = time.monotonic() - started
        time.sleep(2)  # let the page settle before reading memory
        app = memory_kib(proc.pid)
        browser = {"Rss": 0, "Pss": 0}
        names = []
        for pid, comm in descendants(proc.pid):
            names.append(comm)
            for key, value in memory_kib(pid).items():
                browser[key] += value
        display.x("wmctrl", "-c", "Velmora")
        proc.wait(timeout=20)
        return {"shown": shown, "drawn": drawn, "app": app, "browser": browser, "names": names}
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    build = pathlib.Path(args.build)
    app = build / "cmd" / "velmora-app" / "velmora-app"
    work = pathlib.Path(tempfile.mkdtemp(prefix="velmora-bench-window-"))
    runtime = work / "run"
    runtime.mkdir(mode=0o700)
    if app.exists():
        command, what = [str(app)], "velmora-app (service not running: its service-down screen)"
    else:
        command, what = [str(build / "tests" / "app" / "window_probe"), xdisplay.serve_page()], \
            "window probe on a static page (velmora-app not built)"
    display = xdisplay.Display()
    env = dict(display.env, XDG_RUNTIME_DIR=str(runtime), XDG_CACHE_HOME=str(work / "cache"),
               HOME=str(work), VELMORA_DATA=str(work / "data"))
    try:
        runs = [one_run(command, env, display, work) for _ in range(args.runs)]
    finally:
        display.close()
    print(f"app window bench: {what}, {len(runs)} runs, Xvfb 1280x1024")
    for key, label in (("shown", "start to window shown"), ("drawn", "start to first drawn page")):
        values = [r[key] for r in runs]
        print(f"  {label}: median {statistics.median(values):.2f} s "
              f"(min {min(values):.2f}, max {max(values):.2f})")
    for key in ("Rss", "Pss"):
        app_mib = statistics.median(r["app"].get(key, 0) for r in runs) / 1024
        browser_mib = statistics.median(r["browser"][key] for r in runs) / 1024
        print(f"  memory {key}: app process {app_mib:.0f} MiB, browser processes "
              f"{browser_mib:.0f} MiB ({', '.join(sorted(set(runs[-1]['names'])))})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
