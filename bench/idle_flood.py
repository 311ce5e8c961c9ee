#!/usr/bin/env python3
"""A flood of idle tokenless connections against the local API: how long a
client with the token waits for its status while they are open, and the
service's CPU meanwhile. Prints figures; asserts nothing.

Usage: bench/idle_flood.py SVC_PID ADDR TOKEN [CONNECTIONS] [SECONDS]
"""

import os
import resource
import socket
import statistics
import sys
import time


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def status_time(host, port, token):
    """Seconds for a fresh connection to get a 200 status answer, or None."""
    start = time.monotonic()
    try:
        with socket.create_connection((host, port), timeout=10) as s:
            s.sendall(("GET /v1/status HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\n"
                       "Connection: close\r\n\r\n" % (host, port, token)).encode())
            answer = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                answer += chunk
    except OSError:
        return None
    return time.monotonic() - start if answer.startswith(b"HTTP/1.1 200") else None


def still_open(conn):
    conn.setblocking(False)
    try:
        return conn.recv(1) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    pid, addr, token = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 10.0
    host, port = addr.rsplit(":", 1)
    port = int(port)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, count + 256)), hard))

    quiet = [status_time(host, port, token) for _ in range(20)]
    cpu0, wall0 = cpu_seconds(pid), time.monotonic()
    flood, refused = [], 0
    for _ in range(count):
        try:
            flood.append(socket.create_connection((host, port), timeout=5))
        except OSError:
            refused += 1
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        times.append(status_time(host, port, token))
        time.sleep(0.2)
    cpu1, wall1 = cpu_seconds(pid), time.monotonic()
    open_left = sum(still_open(c) for c in flood)
    for c in flood:
        c.close()

    def summary(values):
        ok = [v * 1000 for v in values if v is not None]
        if not ok:
            return "no answer in %d tries" % len(values)
        return "median %.2f ms, max %.2f ms, %d of %d answered" % (
            statistics.median(ok), max(ok), len(ok), len(values))

    print("idle tokenless flood: %d connections opened (%d refused by the system), held %.0f s"
          % (len(flood), refused, seconds))
    print("status with the token, no flood:   " + summary(quiet))
    print("status with the token, during it:  " + summary(times))
    print("service CPU during the flood: %.1f%% of one core" % (100 * (cpu1 - cpu0) / (wall1 - wall0)))
    print("flood connections the service still held at the end: %d" % open_left)


if __name__ == "__main__":
    main()
