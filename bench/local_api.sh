#!/usr/bin/env bash
# Local API throughput and latency against nginx serving the same bytes, and
# the service's idle resident memory. Prints figures; asserts nothing.
# Needs: VELMORA_BENCH_DEPS=1 scripts/setup-deps, and a build (preset, default release).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
duration="${BENCH_DURATION:-10s}"
conns="${BENCH_CONNECTIONS:-32}"

svc="build/$preset/cmd/velmora-svc/velmora-svc"
[[ -x "$svc" ]] || { cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" --target velmora-svc velmora-fake-engine; }
command -v wrk >/dev/null && command -v nginx >/dev/null || VELMORA_BENCH_DEPS=1 scripts/setup-deps

work=$(mktemp -d)
cleanup() {
  [[ -n "${svc_pid:-}" ]] && kill "$svc_pid" 2>/dev/null || true
  [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

source bench/lib.sh
start_service
sleep 1
idle_kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$svc_pid/status")
idle_anon_kib=$(awk '/^RssAnon:/ {print $2}' "/proc/$svc_pid/status")

# nginx serves the very bytes of the status answer as a static file.
mkdir -p "$work/www"
curl -s -H "Authorization: Bearer $token" "http://$addr/v1/status" >"$work/www/status"
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 127.0.0.1:18743;
    location / { root $work/www; default_type application/json; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work"
sleep 0.5

read -r svc_rps svc_p50 svc_p99 < <(run_wrk "http://$addr/v1/status" "Authorization: Bearer $token")
read -r ngx_rps ngx_p50 ngx_p99 < <(run_wrk "http://127.0.0.1:18743/status")
busy_kib=$(awk '/^VmRSS:/ {print $2}' "/proc/$svc_pid/status")

echo "local API GET /v1/status vs nginx static file ($conns keep-alive connections, $duration, preset $preset)"
printf '%-12s %12s %10s %10s\n' "server" "req/s" "p50 ms" "p99 ms"
printf '%-12s %12s %10s %10s\n' "velmora-svc" "$svc_rps" "$svc_p50" "$svc_p99"
printf '%-12s %12s %10s %10s\n' "nginx" "$ngx_rps" "$ngx_p50" "$ngx_p99"
python3 -c "import sys; print('rate ratio velmora/nginx: %.2f' % (float(sys.argv[1])/float(sys.argv[2])))" "$svc_rps" "$ngx_rps"
echo "velmora-svc resident memory idle: $(mib "$idle_kib") MiB in all, $(mib "$idle_anon_kib") MiB private (the rest is shared library pages)"
echo "velmora-svc resident memory after the load: $(mib "$busy_kib") MiB"

# Strangers holding connections open must not keep the app out.
python3 bench/idle_flood.py "$svc_pid" "$addr" "$token" "${BENCH_FLOOD:-1000}" "${BENCH_FLOOD_SECONDS:-10}"
