#!/bin/sh
# The serial link's figures in one run: the paced sequence (wall time over line time, CPU
# time over wall time) plain, behind a 16 ms adapter latency and with a SPICE transistor at a new
# gate code each time, the unpaced round trip of a simple request over a pseudo-terminal echo,
# and the sequence through readInt alone.
# Each benchmark prints its table; the lines starting with "figures" hold the goals.
set -eu
bin="${1:-$(dirname "$0")/../build/bin}"
for bench in driver_sequence_bench driver_spice_bench driver_latency_bench driver_roundtrip_bench serial_bench; do
    "$bin/$bench" --benchmark_color=false
done
