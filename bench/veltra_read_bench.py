#!/usr/bin/env python3
"""veltra.read on 10^7 points against a plain numpy reading of the same file, in one run.

The numpy reading is the shortest one that gives the same curves: np.fromfile from offset 256,
the masks, a stable argsort by curve and x (the x word holds both), and the split into curves
with their physical values. Run with PYTHONPATH=build/python; prints best-of-N times and the ratio.
"""

import argparse
import os
import sys
import tempfile
import time
import warnings

import numpy as np

import veltra

INDEX_MASK, VALUE_MASK = 0xFC00, 0x03FF


def numpy_read(path, x_reference, y_reference):
    points = np.fromfile(path, dtype=[("x", ">u2"), ("y", ">u2")], offset=256)
    x_word = points["x"].astype(np.uint16)  # native byte order sorts and indexes faster
    y_word = points["y"].astype(np.uint16)
    order = np.argsort(x_word, kind="stable")  # curve index in the top bits: by curve, then by x
    x_word = x_word[order]
    raw_x = x_word & VALUE_MASK
    raw_y = y_word[order] & VALUE_MASK
    curve = (x_word & INDEX_MASK) >> 10
    indices, starts = np.unique(curve, return_index=True)
    x = raw_x * float(x_reference) / 1023
    y = raw_y * float(y_reference) / 1023
    bounds = list(starts[1:])
    return [
        {"index": int(i), "raw_x": rx, "raw_y": ry, "x": px, "y": py}
        for i, rx, ry, px, py in zip(indices, np.split(raw_x, bounds), np.split(raw_y, bounds),
                                     np.split(x, bounds), np.split(y, bounds))
    ]


def best_of(repeats, run):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        result = run()
        times.append(time.perf_counter() - start)
    return min(times), result


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--points", type=int, default=10_000_000)
    parser.add_argument("--curves", type=int, default=9)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    rng = np.random.default_rng(42)
    file = veltra.KurvixFile()
    file.unit_x, file.desc_x, file.unit_y, file.desc_y = "V", "U_{DS}", "mA", "I_D"
    file.unit_para, file.desc_para = "V", "U_{GS}"
    file.ref_x, file.ref_y = 5, 50
    file.add_dots(rng.integers(0, 1024, args.points), rng.integers(0, 1024, args.points),
                  rng.integers(0, args.curves, args.points))
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "bench.zmf")
        file.write(path)
        warnings.simplefilter("ignore", veltra.HeaderWarning)
        module_time, measurement = best_of(args.repeats, lambda: veltra.read(path))
        numpy_time, curves = best_of(args.repeats, lambda: numpy_read(path, 5, 50))

    # Both give the same curves (points with equal curve and x may come in another order).
    assert [c.index for c in measurement.curves] == [c["index"] for c in curves]
    for ours, theirs in zip(measurement.curves, curves):
        assert np.array_equal(ours.raw_x, theirs["raw_x"]) and np.array_equal(ours.x, theirs["x"])
        assert ours.raw_y.sum(dtype=np.int64) == theirs["raw_y"].sum(dtype=np.int64)

    print(f"points: {args.points}, curves: {args.curves}, best of {args.repeats}")
    print(f"veltra.read:   {module_time * 1000:8.1f} ms")
    print(f"numpy reading: {numpy_time * 1000:8.1f} ms")
    print(f"ratio veltra.read / numpy: {module_time / numpy_time:.2f}")
    return 0 if module_time <= numpy_time else 1


if __name__ == "__main__":
    sys.exit(main())
