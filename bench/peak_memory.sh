#!/bin/sh
# Peak memory of one whole kurvix run on a 40 MB body (10^7 points), as a ratio to the
# file size, over 64 curves, over 9 and in one. gnuplot is replaced by a stand-in that only drains
# the pipe, so the figure is kurvix's own.
#   bench/peak_memory.sh [BIN_DIR]
set -eu
bin="${1:-$(dirname "$0")/../build/bin}"
bin="$(cd "$bin" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT INT TERM

mkdir "$work/bin" "$work/tmp"
printf '#!/bin/sh\ncat > /dev/null\n' > "$work/bin/gnuplot"
chmod +x "$work/bin/gnuplot"
header() {
    printf '\035ZORNIKA-MFMD\001\000\000\000C\001\377\003\377\003\001\000\001\000'
    head -c 229 /dev/zero
}
{ header; head -c 40000000 /dev/urandom; } > "$work/body64.zmf"
# The same kind of random points with their curve index taken modulo 9, or all in curve 0.
for curves in 9 1; do
    { header; head -c 40000000 /dev/urandom | perl -e '
        my $curves = shift;
        binmode STDIN; binmode STDOUT;
        while (read(STDIN, my $chunk, 1 << 20)) {
            print pack("N*", map { ($_ & 0x03FFFFFF) | ((($_ >> 26) % $curves) << 26) } unpack("N*", $chunk));
        }' "$curves"; } > "$work/body$curves.zmf"
done

for curves in 64 9 1; do
    file="body$curves.zmf"
    size=$(stat -c %s "$work/$file")
    peak_kib=$(cd "$work" && PATH="$work/bin:$PATH" TMPDIR="$work/tmp" \
        "$bin/peak_rss" "$bin/kurvix" --in "$file" < /dev/null 2>/dev/null | tail -n 1)
    awk -v peak="$peak_kib" -v size="$size" -v curves="$curves" 'BEGIN {
        printf "%2d curves: file %.1f MB, peak RSS %.1f MB, ratio %.2f (goal <= 1.2)\n", curves, size / 1e6, peak * 1024 / 1e6, peak * 1024 / size
    }'
done
