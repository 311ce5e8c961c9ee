"""A private X server for window tests and benchmarks: Xvfb on a display
number it chooses itself, openbox (minimise, close), and the few X queries the
tests make."""
import os
import pathlib
import subprocess
import time


def wait_for(what: str, probe, limit: float, fail):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        value = probe()
        if value:
            return value
        time.sleep(0.1)
    fail(f"{what} within {limit} s")


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def x(self, *args) -> str:
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True,
                              timeout=20).stdout

    def window(self) -> str:
        """The Velmora window's X id, or empty."""
        return self.x("xdotool", "search", "--name", "^Velmora$").split("\n")[0]

    def state(self, window: str) -> str:
        return self.x("xprop", "-id", window, "WM_STATE")

    def drawn(self, window: str, shot: pathlib.Path) -> bool:
        """The page is drawn when the window's picture is mostly the interface's
        dark background (an error page or an empty view is white) with text on it."""
        self.x("import", "-window", window, str(shot))
        if not shot.exists():
            return False
        colors = self.x("convert", str(shot), "-format", "%k", "info:").strip()
        mean = self.x("convert", str(shot), "-colorspace", "Gray", "-format", "%[fx:mean]",
                      "info:").strip()
        try:
            return int(colors) > 20 and float(mean) < 0.35
        except ValueError:
            return False

    def close(self):
        for p in (self.wm, self.xvfb):
            p.terminate()
            p.wait(timeout=10)
