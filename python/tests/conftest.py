"""Shared fixtures: the built programs, a virtual board and kurvix's curve files."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

BIN_DIR = Path(os.environ.get("VELTRA_BIN_DIR", "build/bin")).resolve()


def random_family(seed, curves, points, x_values, desc_y, refs):
    """A writer with random curves of a family (U_DS in V, I_D in mA, U_GS in V), their points
    added out of order: for each curve, points of range(x_values) in random order, so x is unique
    within a curve (the order of equal x is left open). refs: ref_x, ref_y, para_first_curve,
    para_step_width."""
    import veltra

    rng = np.random.default_rng(seed)
    file = veltra.KurvixFile()
    file.unit_x, file.desc_x, file.unit_y, file.desc_y = "V", "U_{DS}", "mA", desc_y
    file.unit_para, file.desc_para = "V", "U_{GS}"
    file.ref_x, file.ref_y, file.para_first_curve, file.para_step_width = refs
    for curve in curves:
        x = rng.permutation(x_values)[:points]
        file.add_dots(x, rng.integers(0, 1024, x.size), curve)
    return file


def child_env(**extra):
    """The environment for a program started by a test; the sanitizer preload is only for Python."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(extra)
    return env


class Sim:
    """veltra-sim as a child process; its first output line names the device."""

    def __init__(self, log_path, *args):
        self.log_path = log_path
        self.process = subprocess.Popen(
            [str(BIN_DIR / "veltra-sim"), "--log", str(log_path), *args],
            stdout=subprocess.PIPE, env=child_env(), text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device:
            self.stop()
            raise RuntimeError("veltra-sim did not start")

    def log(self):
        return Path(self.log_path).read_text().splitlines()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=30)
        self.process.stdout.close()


@pytest.fixture
def start_sim(tmp_path):
    """Starts a virtual board with the given options; every board is stopped after the test."""
    sims = []

    def start(*args):
        sim = Sim(tmp_path / f"sim{len(sims)}.log", *args)
        sims.append(sim)
        return sim

    yield start
    for sim in sims:
        sim.stop()


def run_python(code, device, timeout=60):
    """Runs code in a fresh interpreter, whose driver starts anew on device."""
    env = dict(os.environ, VELTRA_DEVICE=device)
    return subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                          timeout=timeout)


# Stands in for gnuplot on kurvix's PATH and records what gnuplot could read: the curve files
# in the run's own folder inside TMPDIR.
RECORDING_GNUPLOT = """#!/bin/sh
cat > /dev/null
cp "$TMPDIR"/kurvix-*/tempfile* "$KURVIX_RECORD"/
"""


def curve_files_recorded_for_gnuplot(zmf_path, work_dir):
    """Runs kurvix on the file and returns {index: (raw_x, raw_y)} from the curve files that
    a recording stand-in for gnuplot copied while kurvix ran."""
    work = Path(work_dir)
    for folder in ("tmp", "record", "bin"):
        (work / folder).mkdir()
    gnuplot = work / "bin" / "gnuplot"
    gnuplot.write_text(RECORDING_GNUPLOT)
    gnuplot.chmod(0o755)
    run = subprocess.run(
        [str(BIN_DIR / "kurvix"), "--in", str(zmf_path)], cwd=work, input=b"e\n", capture_output=True,
        env=child_env(TMPDIR=str(work / "tmp"), KURVIX_RECORD=str(work / "record"),
                      PATH=f"{work / 'bin'}:/usr/bin:/bin"), timeout=60)
    assert run.returncode == 0, run.stderr.decode(errors="replace")
    assert not list((work / "tmp").iterdir())  # kurvix removed its curve files
    curves = {}
    for path in (work / "record").iterdir():
        index = int(path.name[len("tempfile"):])
        records = np.fromfile(path, dtype=[("x", ">u2"), ("y", ">u2")])
        curves[index] = (records["x"].astype(np.uint16), records["y"].astype(np.uint16))
    return curves
