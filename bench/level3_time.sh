#!/bin/sh
# Wall time of veltra-fit --modell 3 on a kennwerte capture (9 curves x 1024 samples) of a
# LEVEL=3 device on the virtual board, against veltra-fit --modell 1 on the same files in the
# same run; prints each run, and the simulations and the time per simulation of the LEVEL=3 fit.
set -eu
bin="$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)"
rounds="${2:-3}"
work="$(mktemp -d)"
sim=""
trap 'if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cat > "$work/device.lib" <<'CARD'
.model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=90u W=1.5m L=1u THETA=0.12 VMAX=1.5e5 RS=0.4 RD=0.4)
CARD
. "$(dirname "$0")/spice_kennwerte_capture.sh"
for i in $(seq "$rounds"); do
    for model in 1 3; do
        start=$(date +%s.%N)
        "$bin/veltra-fit" --modell "$model" kennwerte.zmf > fit.out
        end=$(date +%s.%N)
        echo "--modell $model: $(echo "$end - $start" | bc) s $(grep '^Simulationen' fit.out || true)"
    done
done
