#!/bin/sh
# Peak memory of one whole kurvix run on a 40 MB body (10^7 points), as a ratio to the
# file size. gnuplot is replaced by a stand-in that only drains the pipe, so the figure
# is kurvix's own.
set -eu
bin="${1:-$(dirname "$0")/../build/bin}"
bin="$(cd "$bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM

mkdir "$work/bin" "$work/tmp"
printf '#!/bin/sh\ncat > /dev/null\n' > "$work/bin/gnuplot"
chmod +x "$work/bin/gnuplot"
{
    printf '\035ZORNIKA-MFMD\001\000\000\000C\001\377\003\377\003\001\000\001\000'
    head -c 229 /dev/zero
    head -c 40000000 /dev/urandom
} > "$work/body.zmf"

size=$(stat -c %s "$work/body.zmf")
peak_kib=$(cd "$work" && PATH="$work/bin:$PATH" TMPDIR="$work/tmp" \
    "$bin/peak_rss" "$bin/kurvix" --in body.zmf < /dev/null 2>/dev/null | tail -n 1)
awk -v peak="$peak_kib" -v size="$size" 'BEGIN {
    printf "file: %.1f MB, peak RSS: %.1f MB, ratio: %.2f (goal <= 2.5)\n", size / 1e6, peak * 1024 / 1e6, peak * 1024 / size
}'
