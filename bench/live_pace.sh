#!/bin/sh
# The pace of veltra-demo kennlinie1 at the real line rate with and without --live, in turns, with
# the real gnuplot drawing into a qt window on Xvfb. perf trace (kernel tracepoints, no stops of
# the traced program) notes when the demo writes each sequence request and when it next does
# anything else: the sequence's wall time over its line time (4097 bytes at 115200 baud, 10 bits
# a byte: 355.6 ms), and with --live how long handing the family over takes between two sequences.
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
        perf trace -e write,openat,sendto -o trace "$bin/veltra-demo" kennlinie1 "$@" > demo.out 2>&1) ||
        { cat "$work/demo.out" >&2; exit 1; }
    kill "$sim"
    wait "$sim" || true
    sim=""
    # The driver writes a request byte by byte: the gate (1 + 2 bytes), then the sequence
    # (1, 1, 1, 2, 2, 2 bytes) in one burst; the sequence ends at the demo's next call after it.
    python3 - "$label" "$work/trace" <<'PY'
import re, statistics, sys
label, path = sys.argv[1], sys.argv[2]
calls = []
demo = None
for line in open(path):
    m = re.match(r"\s*([0-9.]+) \(\s*[0-9.]+ ms\): \S+/(\d+) (\w+)\((.*)", line)
    if not m:
        continue
    if demo is None:
        demo = m.group(2)
    if m.group(2) == demo:
        calls.append((float(m.group(1)) / 1000, m.group(3), m.group(4)))
line_fd = None
burst, ratios, handovers = [], [], []
handing = None
for time, name, args in calls:
    serial = name == "write" and re.match(r"fd: (\d+),", args)
    if serial and line_fd is None and re.search(r"count: 2\)", args):
        line_fd = serial.group(1)
    if serial and serial.group(1) == line_fd:
        if burst and time - burst[-1] > 0.05:
            burst = []
        burst.append(time)
        continue
    if len(burst) == 8:
        ratios.append((time - burst[2]) / 0.35564)
        handing = time
    burst = []
    if handing is not None and name == "sendto":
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
