#!/bin/sh
# The pace of a whole bipolar capture: veltra-demo --circuit npn --steps 10:100:10 kennlinie1, and
# the same with --settle 50, on veltra-sim --pace --circuit npn (every reply byte at 115200 baud,
# 10 bits a byte: 86.806 us). perf trace (kernel tracepoints, no stops of the traced program)
# notes when the sim reads each request and writes each reply byte on its line, the sim's log
# which requests they were; so the capture is measured where it happens: from the arrival of its
# first request (output 1 of the first curve) to the last byte of its last sequence. Its goal:
# the line time of its sequences (the bytes of their replies at the paced rate) plus 10 x the
# settling time asked for, times 1.05 at most.
#   bench/bipolar_capture_pace.sh [BIN-DIR] [ROUNDS]
# Prints one line per run and then per settling time the median ratio, as
#   "settle 50 ms: median 1.0021 of 5 runs (capture 7.616 s, line time 7.113 s + settle 0.500 s)".
set -eu
bin="$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)"
rounds="${2:-5}"
work="$(mktemp -d)"
tracer=""
cleanup() {
    if [ -n "$tracer" ]; then
        kill "$(cat "$work/sim.pid" 2>/dev/null)" 2>/dev/null || true
        wait "$tracer" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
ln -s "$bin/kurvix" "$work/kurvix"

run() {  # run SETTLE-MS: one line "settle S ratio R capture C line L sequences N"
    settle="$1"
    rm -f "$work/device" "$work/trace" "$work/sim.pid" "$work/board.log"
    # sh -c gives the sim its process id before it becomes veltra-sim, for the stop at the end.
    perf trace -e read,write -o "$work/trace" -- \
        sh -c 'echo $$ > "$1"; exec "$2" --pace --circuit npn --log "$3"' sh "$work/sim.pid" "$bin/veltra-sim" \
        "$work/board.log" > "$work/device" 2> "$work/perf.err" &
    tracer=$!
    while [ ! -s "$work/device" ]; do sleep 0.005; done
    (cd "$work" && TMPDIR="$work" "$bin/veltra-demo" --device "$(head -n 1 device)" --circuit npn \
        --steps 10:100:10 --settle "$settle" -o npn.zmf kennlinie1 -- --terminal dumb --no-wait > demo.out 2>&1) ||
        { cat "$work/demo.out" >&2; exit 1; }
    kill "$(cat "$work/sim.pid")"
    wait "$tracer" || true
    tracer=""
    python3 - "$settle" "$work/trace" "$work/board.log" <<'PY'
import re, sys
settle, trace, log = int(sys.argv[1]), sys.argv[2], sys.argv[3]
BYTE = 86806e-9  # s: one byte at 115200 baud, 8N1, as the sim paces it
# Bytes that follow each request code (the firmware's table); unknown codes take none.
ARGS = [0, 1, 0, 2, 0, 1, 1, 0, 0, 0, 2, 2, 1, 8]
# The requests in the order the sim took them: code and, for a sequence, its sample count.
requests = []
for line in open(log):
    m = re.match(r"\d+: (\d+)((?: -?\d+)*)", line)
    if m:
        args = [int(v) for v in m.group(2).split()]
        requests.append((int(m.group(1)), args[4] if int(m.group(1)) == 13 else 0))
# The sim's reads on its line (the serving loop's, into its 4096-byte buffer) and its writes there.
events = []
line_fd = None
for text in open(trace):
    m = re.match(r"\s*([\d.]+) \(\s*[\d.]+ ms\): \S+ (read|write)\(fd: (\d+), buf: \S+, count: (\d+).*= (\d+)", text)
    if not m:
        continue
    time, call, fd, asked, done = float(m.group(1)) / 1000, m.group(2), m.group(3), int(m.group(4)), int(m.group(5))
    if call == "read" and asked == 4096 and line_fd is None:
        line_fd = fd
    if fd == line_fd and done > 0:
        events.append((time, call, done))
# Each request's arrival: the read that brings its first byte.
arrivals = []
pending = 0  # bytes read and not yet taken by a request
for time, call, done in events:
    if call != "read":
        continue
    pending += done
    while len(arrivals) < len(requests):
        code = requests[len(arrivals)][0]
        size = 1 + (ARGS[code] if code < len(ARGS) else 0)
        if pending < size:
            break
        arrivals.append(time)
        pending -= size
first = next(i for i, (code, _) in enumerate(requests) if code == 11)
last = max(i for i, (code, _) in enumerate(requests) if code == 13)
# The last sequence's reply: the writes after its arrival and before the next request's.
until = arrivals[last + 1] if last + 1 < len(arrivals) else float("inf")
reply = [(time, done) for time, call, done in events if call == "write" and arrivals[last] <= time < until]
counts = [count for code, count in requests if code == 13]
# perf trace may lose a few of the many one-byte writes; the last one stands for the reply's end
# all the same, to a byte time.
if sum(done for _, done in reply) < 0.9 * (4 * counts[-1] + 1):
    sys.exit("bench/bipolar_capture_pace.sh: the last sequence's reply is missing in " + trace)
capture = reply[-1][0] - arrivals[first]
line = sum(4 * count + 1 for count in counts) * BYTE
goal = line + 10 * settle / 1000
print("settle %d ratio %.4f capture %.3f line %.3f sequences %d" % (settle, capture / goal, capture, line, len(counts)))
PY
}

results="$work/results"
: > "$results"
for i in $(seq "$rounds"); do
    for settle in 0 50; do
        run "$settle" | tee -a "$results"
    done
done
python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    w = line.split()
    runs.setdefault(int(w[1]), []).append((float(w[3]), float(w[5]), float(w[7])))
for settle, values in sorted(runs.items()):
    ratio = statistics.median(v[0] for v in values)
    print("settle %d ms: median %.4f of %d runs (capture %.3f s, line time %.3f s + settle %.3f s)" % (
        settle, ratio, len(values), statistics.median(v[1] for v in values), values[0][2], 10 * settle / 1000))
PY
