#!/usr/bin/env python3
"""Whole-run figures of kurvix, each as a ratio to a reference measured in the same run.

- a 640x480 PNG of 10^6 and 10^7 points over 9 curves: kurvix with gnuplot (terminal png, and
  with --decimate) against matplotlib (Agg, lines) plotting the arrays of veltra.read;
- the whole kurvix run with a gnuplot that only reads its commands, against `dd bs=1M` of the
  same bytes into the same folder (read the file, write as many bytes);
- the first Board.analog_sequence of a Python process against its line time, on veltra-sim --pace.

Every figure alternates the runs it compares and takes the median of the pairs' ratios. With
--base BIN_DIR (a build of another revision, e.g. main) each kurvix and module figure is also
taken for that build, in the same pairs. matplotlib comes from Debian's python3-matplotlib; the
script installs it with apt-get when it is missing, or skips those figures with a message.

    bench/plot_figures.py [--bin build/bin] [--base /tmp/base/build/bin] [--pairs 5]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

MATPLOTLIB_PLOT = """
import sys
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
import veltra
m = veltra.read(sys.argv[1])
fig, ax = plt.subplots(figsize=(6.4, 4.8), dpi=100)
for c in m.curves:
    ax.plot(c.x, c.y, linewidth=1)
fig.savefig(sys.argv[2])
"""

FIRST_SEQUENCE = """
import time
import veltra
board = veltra.Board()
start = time.perf_counter()
board.analog_sequence(0, 1, 1024)
print(time.perf_counter() - start)
"""

# 4097 bytes at 115200 baud, 10 bits each: the reply of a 1024-pair sequence.
SEQUENCE_LINE_TIME = 4097 * 10 / 115200


def family_file(path, points, curves=9, seed=1):
    """A noisy family of output characteristics: random x per point, sorted by kurvix."""
    rng = np.random.default_rng(seed)
    curve = np.arange(points) * curves // points
    x = rng.integers(0, 1024, points)
    rise = np.minimum(1.0, x / 200.0)
    y = np.clip(100.0 * (curve + 1) * rise * (2 - rise) * 0.9 + rng.normal(0, 3, points), 0, 1023).astype(np.uint16)
    header = bytearray(256)
    header[0:13] = b"\x1dZORNIKA-MFMD"
    header[13:27] = (np.array([1, 0], "<u2").tobytes() + b"C\x01" +
                     np.array([5, 50, 2150, 98], "<u2").tobytes())
    fields = b""
    for text, width in (("V", 10), ("U_{DS}", 20), ("mA", 10), ("I_D", 20), ("mV", 10), ("U_{GS}", 20)):
        fields += (text.encode() + b"\n").ljust(width, b"\0")
    header[27:27 + len(fields)] = fields
    header[27 + len(fields)] = 0x0D
    body = np.empty(points, dtype=[("x", ">u2"), ("y", ">u2")])
    body["x"] = (curve << 10) | x
    body["y"] = y
    with open(path, "wb") as out:
        out.write(bytes(header))
        body.tofile(out)


def timed(argv, **kwargs):
    start = time.perf_counter()
    result = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, **kwargs)
    elapsed = time.perf_counter() - start
    if result.returncode != 0:
        raise RuntimeError(f"{argv[0]}: status {result.returncode}: {result.stderr.decode(errors='replace')}")
    return elapsed, result


def median_ratios(runs, reference, pairs):
    """Runs each of runs (name -> callable giving seconds) and reference alternately, pairs
    times; returns name -> (median ratio, min ratio, max ratio, median seconds)."""
    ratios = {name: [] for name in runs}
    seconds = {name: [] for name in list(runs) + ["reference"]}
    for i in range(pairs):
        order = list(runs.items())
        if i % 2:
            order.reverse()
        for name, run in order:
            # The reference right before (or after) each run it is compared with.
            if i % 2 == 0:
                ref = reference()
                own = run()
            else:
                own = run()
                ref = reference()
            ratios[name].append(own / ref)
            seconds[name].append(own)
            seconds["reference"].append(ref)
    return {name: (statistics.median(r), min(r), max(r), statistics.median(seconds[name])) for name, r in ratios.items()}, \
        statistics.median(seconds["reference"])


def have_matplotlib():
    probe = subprocess.run(["/usr/bin/python3", "-c", "import matplotlib"], capture_output=True)
    if probe.returncode == 0:
        return True
    if shutil.which("apt-get") is None:
        return False
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    print("matplotlib fehlt: apt-get install python3-matplotlib ...", flush=True)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-q", "python3-matplotlib"], capture_output=True)
    return subprocess.run(["/usr/bin/python3", "-c", "import matplotlib"], capture_output=True).returncode == 0


def report(title, figures, reference_seconds, reference_name):
    print(f"\n{title} ({reference_name}: median {reference_seconds:.3f} s)")
    for name, (median, low, high, own) in figures.items():
        print(f"  {name:42} {median:6.3f}x  (pairs {low:.3f}-{high:.3f}, median {own:.3f} s)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default="build/bin", help="the programs measured")
    parser.add_argument("--base", help="the programs of a baseline build, measured in the same pairs")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--points", default="1000000,10000000")
    parser.add_argument("--skip", default="", help="comma-separated: plot, floor, sequence")
    args = parser.parse_args()
    builds = {"": Path(args.bin).resolve()}
    if args.base:
        builds["Basis "] = Path(args.base).resolve()
    skip = set(filter(None, args.skip.split(",")))
    work = Path(tempfile.mkdtemp(prefix="kurvix-plot-bench-", dir=os.environ.get("KURVIX_BENCH_DIR", "/tmp")))
    try:
        files = {}
        for points in (int(float(p)) for p in args.points.split(",")):
            files[points] = work / f"family{points}.zmf"
            family_file(files[points], points)

        def kurvix(build, path, *extra, path_env=None):
            env = dict(os.environ, TMPDIR=str(work))
            env.pop("DISPLAY", None)
            # Without gnuplot no picture comes, so the run draws in the console instead.
            target = ["--terminal", "png", "--out", str(work / "k.png")] if path_env is None else ["--terminal", "dumb"]
            if path_env:
                env["PATH"] = path_env
            return lambda: timed([str(build / "kurvix"), "--in", str(path), *target, *extra], cwd=work, env=env)[0]

        if "plot" not in skip:
            if have_matplotlib():
                mpl_env = dict(os.environ, PYTHONPATH=str(builds[""].parent / "python"))
                for points, path in files.items():
                    mpl = lambda path=path: timed(["/usr/bin/python3", "-c", MATPLOTLIB_PLOT, str(path),
                                                   str(work / "m.png")], env=mpl_env)[0]
                    runs = {}
                    for label, build in builds.items():
                        runs[f"{label}kurvix (png)"] = kurvix(build, path)
                    runs["kurvix --decimate (png)"] = kurvix(builds[""], path, "--decimate")
                    figures, ref = median_ratios(runs, mpl, args.pairs)
                    report(f"640x480 PNG, {points:.0e} Punkte in 9 Kurven, / matplotlib (Agg, Linien)", figures, ref,
                           "matplotlib")
            else:
                print("\nmatplotlib nicht verfügbar (python3-matplotlib): Vergleich übersprungen")
            # The thinned picture against the full one, pixel by pixel, at every size of file.
            if shutil.which("compare"):
                for points, path in files.items():
                    for terminal in ("png", "pngcairo"):
                        env = dict(os.environ, TMPDIR=str(work))
                        env.pop("DISPLAY", None)
                        for name, extra in (("full.png", []), ("thin.png", ["--decimate"])):
                            timed([str(builds[""] / "kurvix"), "--in", str(path), "--terminal", terminal, "--out",
                                   str(work / name), *extra], cwd=work, env=env)
                        diff = subprocess.run(["compare", "-metric", "AE", str(work / "full.png"),
                                               str(work / "thin.png"), "null:"], capture_output=True, text=True)
                        print(f"  --decimate / voll, {terminal}, {points:.0e} Punkte: {diff.stderr.strip()} von "
                              f"{640 * 480} Pixeln verschieden ({100 * float(diff.stderr) / (640 * 480):.2f} %)")

        if "floor" not in skip:
            stand_in = work / "bin"
            stand_in.mkdir()
            (stand_in / "gnuplot").write_text("#!/bin/sh\ncat > /dev/null\n")
            (stand_in / "gnuplot").chmod(0o755)
            path_env = f"{stand_in}:/usr/bin:/bin"
            path = files[max(files)]

            def dd():
                seconds = timed(["dd", f"if={path}", f"of={work / 'dd.out'}", "bs=1M"])[0]
                os.unlink(work / "dd.out")
                return seconds

            runs = {f"{label}kurvix ohne gnuplot": kurvix(build, path, path_env=path_env)
                    for label, build in builds.items()}
            figures, ref = median_ratios(runs, dd, args.pairs)
            report(f"ganzer kurvix-Lauf ohne gnuplot, {max(files):.0e} Punkte, / dd bs=1M", figures, ref, "dd")

        if "sequence" not in skip:
            sim = subprocess.Popen([str(builds[""] / "veltra-sim"), "--pace"], stdout=subprocess.PIPE, text=True)
            try:
                device = sim.stdout.readline().strip()
                seconds = {label: [] for label in builds}
                for i in range(args.pairs):
                    for label, build in (list(builds.items()) if i % 2 == 0 else list(reversed(builds.items()))):
                        env = dict(os.environ, VELTRA_DEVICE=device, PYTHONPATH=str(build.parent / "python"))
                        out = timed(["/usr/bin/python3", "-c", FIRST_SEQUENCE], env=env)[1].stdout
                        seconds[label].append(float(out.split()[-1]))
                print(f"\nerste Board.analog_sequence eines Prozesses / Leitungszeit {SEQUENCE_LINE_TIME * 1000:.1f} ms")
                for label, values in seconds.items():
                    ratios = [v / SEQUENCE_LINE_TIME for v in values]
                    print(f"  {(label or 'neu ').strip():42} {statistics.median(ratios):6.3f}x  "
                          f"(Prozesse {min(ratios):.3f}-{max(ratios):.3f})")
            finally:
                sim.terminate()
                sim.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
