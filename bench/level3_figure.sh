#!/bin/sh
# Both models on one capture: a LEVEL=3 device with body and short-channel effects on the
# virtual board (veltra-sim --spice, 2 LSB of noise on both readings, seed 1), captured by
# veltra-demo kennwerte, fitted by veltra-fit with the square law and with the LEVEL=3 card,
# each model drawn over the measurement by kurvix into a PNG. Prints both fits' results and
# leaves the PNGs (and the files) in the folder given, default docs/ of the source tree.
set -eu
bin="$(cd "${1:-$(dirname "$0")/../build/bin}" && pwd)"
out="$(cd "${2:-$(dirname "$0")/../docs}" && pwd)"
work="$(mktemp -d)"
sim=""
trap 'if [ -n "$sim" ]; then kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
cat > "$work/device.lib" <<'CARD'
.model VELTRA_N NMOS (LEVEL=3 VTO=1.9 KP=90u W=1.5m L=1u THETA=0.1 VMAX=1.5e5 RS=1 RD=1
+ ETA=0.005 KAPPA=0.3 NSUB=1e16 GAMMA=0.4 PHI=0.7 XJ=0.2u LD=0.05u)
CARD
. "$(dirname "$0")/spice_kennwerte_capture.sh"
for model in 1 3; do
    echo "== --modell $model"
    "$bin/veltra-fit" --modell "$model" kennwerte.zmf
    "$bin/kurvix" --in kennwerte.zmf --overlay kennwerte-modell.zmf --terminal pngcairo --no-wait \
        --title "LEVEL=$model" --out "$out/kennwerte-level$model.png" > /dev/null
done
