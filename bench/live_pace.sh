#!/bin/sh
# The pace of veltra-demo kennlinie1 at the real line rate with and without --live, in turns, with
# the real gnuplot drawing into a qt window on Xvfb. strace notes (without -f: the demo alone) when
# the demo writes each sequence request and when it next does anything else: the sequence's wall
# time over its line time (4097 bytes at 115200 baud, 10 bits a byte: 355.6 ms), and with --live
# how long handing the family over takes between two sequences.
#   bench/live_pace.sh [BIN-DIR] [ROUNDS]
set -eu
bin="$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)"
rounds="${2:-3}"
work="$(mktemp -d)"
sim=""
xvfb=""
cleanup() {
    for pid in $sim $xvfb; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
Xvfb :87 -nolisten tcp > /dev/null 2>&1 &
xvfb=$!
sleep 0.5
ln -s "$bin/kurvix" "$work/kurvix"

run() {  # run LABEL [--live]: one line per sequence
    label="$1"
    shift
    rm -f "$work/device"
    "$bin/veltra-sim" --pace > "$work/device" &
    sim=$!
    while [ ! -s "$work/device" ]; do sleep 0.005; done
    (cd "$work" && echo e | DISPLAY=:87 TMPDIR="$work" VELTRA_DEVICE="$(head -n 1 device)" \
        strace -q -ttt -e trace=write,openat,sendto -o trace "$bin/veltra-demo" kennlinie1 "$@" > demo.out 2>&1) ||
        { cat "$work/demo.out" >&2; exit 1; }
    kill "$sim"
    wait "$sim" || true
    sim=""
    # A sequence request begins with the byte 13 and goes out byte by byte; the sequence ends at
    # the demo's first call after it that is no write to the line.
    python3 - "$label" "$work/trace" <<'PY'
import re, statistics, sys
label, path = sys.argv[1], sys.argv[2]
ratios, handovers = [], []
line_fd = start = handing = None
for line in open(path):
    time = float(line.split(" ", 1)[0])
    call = line.split(" ", 1)[1]
    m = re.match(r'write\((\d+), "\\r", 1\)', call)
    if m:
        line_fd, start = m.group(1), time
        continue
    if start is not None:
        if call.startswith("write(" + line_fd + ","):
            continue
        ratios.append((time - start) / 0.35564)
        start, handing = None, time
        continue
    if handing is not None and call.startswith("sendto("):
        handovers.append((time - handing) * 1000)
        handing = None
text = "%s: %d sequences, wall time / line time median %.4f, max %.4f" % (
    label, len(ratios), statistics.median(ratios), max(ratios))
if handovers:
    text += "; handing the family over %.2f ms median, %.2f ms max" % (statistics.median(handovers), max(handovers))
print(text)
PY
}

for i in $(seq "$rounds"); do
    run plain
    run live --live
done
