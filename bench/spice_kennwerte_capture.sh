# Sourced by the LEVEL=3 bench scripts: captures a kennwerte family of the SPICE card in
# "$work/device.lib" on the virtual board (veltra-sim --spice, 2 LSB of noise on both readings,
# seed 1) with veltra-demo, into "$work". Needs $bin and $work; sets and clears $sim, which the
# caller's EXIT trap ends if the capture is cut short.
"$bin/veltra-sim" --spice "$work/device.lib" --noise 2 --seed 1 > "$work/device" &
sim=$!
while [ ! -s "$work/device" ]; do sleep 0.01; done
cd "$work"
echo e | VELTRA_DEVICE="$(head -n 1 device)" "$bin/veltra-demo" kennwerte -- --terminal dumb --no-wait > demo.out 2>&1 ||
    { cat demo.out >&2; exit 1; }
kill "$sim"
wait "$sim" || true
sim=""
