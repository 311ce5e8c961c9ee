# Shared by the bench scripts: run wrk and pick its figures.
# Needs $work (a scratch folder), $conns and $duration set by the caller.

run_wrk() {  # url [header] -> "rps p50_ms p99_ms"
  local out
  if [[ -n "${2:-}" ]]; then
    out=$(wrk -t2 -c"$conns" -d"$duration" --latency -H "$2" "$1")
  else
    out=$(wrk -t2 -c"$conns" -d"$duration" --latency "$1")
  fi
  echo "$out" >>"$work/wrk.log"
  local rps p50 p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p50=$(awk '$1=="50%" {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  echo "$rps $(to_ms "$p50") $(to_ms "$p99")"
}

to_ms() {  # wrk prints 1.23ms, 456.00us or 1.02s
  python3 -c "
import sys; v=sys.argv[1]
for u,f in (('us',0.001),('ms',1),('s',1000)):
    if v.endswith(u) and not (u=='s' and (v.endswith('ms') or v.endswith('us'))):
        print('%.3f'%(float(v[:-len(u)])*f)); break" "$1"
}

mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k/1024}'; }
