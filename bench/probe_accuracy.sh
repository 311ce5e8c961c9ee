#!/usr/bin/env bash
# Probe accuracy against the local echo server: measured P50, P95 and jitter
# for injected delays, then the send schedule of a long run.
#   bench/probe_accuracy.sh [BUILD_DIR]      (default: build/release, else build/dev)
# Environment: COUNT (probes per run, 50), SCHEDULE_COUNT (1500).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-}
if [[ -z $build ]]; then
  if [[ -x $root/build/release/tools/velmora-probe/velmora-probe ]]; then build=$root/build/release; else build=$root/build/dev; fi
fi
echo_bin=$build/tools/velmora-echo/velmora-echo
probe_bin=$build/tools/velmora-probe/velmora-probe
schedule_bin=$build/bench/probe_schedule
for bin in "$echo_bin" "$probe_bin" "$schedule_bin"; do
  [[ -x $bin ]] || { echo "missing $bin: build velmora-echo, velmora-probe and probe_schedule first" >&2; exit 1; }
done
count=${COUNT:-50}
schedule_count=${SCHEDULE_COUNT:-1500}

workdir=$(mktemp -d)
echo_pid=
cleanup() {
  [[ -n $echo_pid ]] && kill "$echo_pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

# start_echo ARGS...: starts the server (bounded by -for) and sets udp_port and tcp_port.
start_echo() {
  "$echo_bin" -for 120s "$@" >"$workdir/ports" &
  echo_pid=$!
  for _ in $(seq 50); do [[ -s $workdir/ports ]] && break; sleep 0.1; done
  read -r udp_port tcp_port < <(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["udp"], d["tcp"])' "$workdir/ports")
}
stop_echo() { kill "$echo_pid"; wait "$echo_pid" 2>/dev/null || true; echo_pid=; }

results=$workdir/results
: >"$results"
run_case() {  # run_case DELAY_MS JITTER_MS
  start_echo -delay "${1}ms" -jitter "${2}ms"
  for transport in udp tcp; do
    if [[ $transport == udp ]]; then
      stats=$("$probe_bin" "127.0.0.1:$udp_port" -count "$count")
    else
      stats=$("$probe_bin" "127.0.0.1:$tcp_port" -tcp -count "$count")
    fi
    echo "$transport $1 $2 $stats" >>"$results"
  done
  stop_echo
}

for delay in 0 5 20 80; do run_case "$delay" 0; done
run_case 20 5

python3 - "$results" <<'PY'
import json, sys
rows = []
for line in open(sys.argv[1]):
    transport, delay, jitter, stats = line.split(" ", 3)
    rows.append((transport, float(delay), float(jitter), json.loads(stats)))
base = {t: s["p50"] for t, d, j, s in rows if d == 0 and j == 0}
print("transport injected_ms jitter_ms | p50_ms  p95_ms  jitter_ms loss_pct | p50-injected-baseline_ms (goal |x| < 0.3)")
for t, d, j, s in rows:
    # A uniform +-J jitter gives a mean successive difference of 2J/3.
    expected_jitter = 2 * j / 3
    dev = s["p50"] - d - base[t]
    print(f"{t:9} {d:11.1f} {j:9.1f} | {s['p50']:7.3f} {s['p95']:7.3f} {s['jitter']:9.3f} {s['loss_pct']:8.1f} | "
          f"{dev:+.3f}  (expected jitter ~{expected_jitter:.2f})")
print(f"loopback baseline p50: udp {base['udp']:.3f} ms, tcp {base['tcp']:.3f} ms")
PY

echo "send schedule, $schedule_count probes at 40ms (goal: mean error < 0.2 ms, no drift):"
"$schedule_bin" -count "$schedule_count" -interval 40ms
