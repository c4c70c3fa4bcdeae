#!/bin/sh
# Wall time of an unpaced veltra-demo kennwerte (capture of nine curves, veltra-fit, kurvix with
# the real gnuplot into a PNG) on the built-in transistor and on a LEVEL=3 SPICE card, taken in
# turns so that both see the same load. Prints one line per run (with the time veltra-sim took
# to print its device) and the medians of the kennwerte runs.
set -eu
bin="$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)"
rounds="${2:-5}"
work="$(mktemp -d)"
sim=""
trap 'if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cat > "$work/n3.lib" <<'CARD'
.model MEIN_N3 NMOS (LEVEL=3 VTO=1.9 KP=90u W=1.5m L=1u
+ THETA=0.12 VMAX=1.5e5 KAPPA=0.3
+ RS=0.4 RD=0.4)
CARD

run() {  # run NAME SIM-OPTIONS...: prints the seconds of one kennwerte run
    name="$1"
    shift
    rm -f "$work/device"
    launch=$(date +%s.%N)
    "$bin/veltra-sim" "$@" > "$work/device" &
    sim=$!
    while [ ! -s "$work/device" ]; do sleep 0.005; done
    start=$(date +%s.%N)
    (cd "$work" && echo e | VELTRA_DEVICE="$(head -n 1 device)" "$bin/veltra-demo" kennwerte -- \
        --terminal png --out kennwerte.png > demo.out 2>&1) || { cat "$work/demo.out" >&2; exit 1; }
    end=$(date +%s.%N)
    kill "$sim"
    wait "$sim" || true
    sim=""
    echo "$name $(echo "$end - $start" | bc) (veltra-sim ready after $(echo "$start - $launch" | bc) s)"
}

for i in $(seq "$rounds"); do
    run built-in
    run spice --spice "$work/n3.lib"
done > "$work/times"
cat "$work/times"
for name in built-in spice; do
    printf '%s median: ' "$name"
    grep "^$name " "$work/times" | cut -d' ' -f2 | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] " s" }'
done
