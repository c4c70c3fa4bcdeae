"""veltra.fit: veltra-fit's result as a dict, on a family computed here from the square law."""

import json
import subprocess

import numpy as np
import pytest

import veltra
from conftest import BIN_DIR, child_env

TRUTH = {"VTO": 1.7, "KP": 0.06, "LAMBDA": 0.05}
GATES_MV = np.arange(2000, 2900, 100)  # nine curves, as the file labels them


def drain_current(gate, drain):
    overdrive = gate - TRUTH["VTO"]
    triode = overdrive * drain - drain**2 / 2
    saturation = overdrive**2 / 2
    shape = np.where(drain < overdrive, triode, saturation)
    return np.where((overdrive > 0) & (drain > 0), TRUTH["KP"] * shape * (1 + TRUTH["LAMBDA"] * drain), 0.0)


def load_line_drain(supply, gate):
    """The drain voltage where supply - 100 Ohm * Id meets it, by bisection."""
    low, high = np.zeros_like(supply), supply.copy()
    for _ in range(60):
        mid = (low + high) / 2
        above = supply - 100 * drain_current(gate, mid) > mid
        low, high = np.where(above, mid, low), np.where(above, high, mid)
    return (low + high) / 2


def write_capture(folder, seed):
    """The board's capture with 2 LSB of noise on both readings: the plain family and its raw twin."""
    rng = np.random.default_rng(seed)
    codes = np.arange(1024)
    plain, raw = veltra.KurvixFile(), veltra.KurvixFile()
    for file, x, y in ((plain, ("V", "U_{DS}"), ("mA", "I_D")), (raw, ("mV", "U_Versorgung"), ("mV", "U_Drain"))):
        file.function_type = "S"
        file.unit_x, file.desc_x = x
        file.unit_y, file.desc_y = y
        file.ref_x, file.ref_y = (5, 50) if file is plain else (5000, 5000)
        file.unit_para, file.desc_para = "mV", "U_{GS}"
        file.para_first_curve, file.para_step_width = 2000, 100
    for curve, gate_mv in enumerate(GATES_MV):
        drain = load_line_drain(codes * 5 / 1023, gate_mv / 1000) * 1023 / 5
        supply_read = np.clip(np.rint(codes + rng.normal(0, 2, 1024)), 0, 1023).astype(np.uint16)
        drain_read = np.clip(np.rint(drain + rng.normal(0, 2, 1024)), 0, 1023).astype(np.uint16)
        current = np.clip(supply_read.astype(int) - drain_read, 0, 1023).astype(np.uint16)
        plain.add_dots(drain_read, current, curve)
        raw.add_dots(supply_read, drain_read, curve)
    plain.write(str(folder / "m.zmf"))
    raw.write(str(folder / "m-roh.zmf"))
    return folder / "m.zmf"


def test_fit_gives_what_veltra_fit_prints(tmp_path):
    path = write_capture(tmp_path, 11)
    result = veltra.fit(str(path))
    assert list(result) == ["model", "parameters", "rms_residual_A", "noise_A", "adequate", "points", "warnings"]
    assert result["model"] == "LEVEL1" and result["adequate"] is True and result["warnings"] == []
    for name, truth in TRUTH.items():
        parameter = result["parameters"][name]
        assert abs(parameter["value"] - truth) <= parameter["half_width"], name
    assert abs(result["parameters"]["VTO"]["value"] - TRUTH["VTO"]) <= 0.010
    assert abs(result["parameters"]["KP"]["value"] / TRUTH["KP"] - 1) <= 0.02
    # Two readings of 2 LSB and their rounding, through 100 Ohm.
    noise = np.sqrt(2 * (4 + 1 / 12)) * 5 / 1023 / 100
    assert result["noise_A"] == pytest.approx(noise, rel=0.05)
    assert result["rms_residual_A"] == pytest.approx(noise, rel=0.05)
    # No files: the module only computes.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m-roh.zmf", "m.zmf"]

    printed = subprocess.run([str(BIN_DIR / "veltra-fit"), "--json", str(path)], capture_output=True, text=True,
                             env=child_env(), check=True)
    assert json.loads(printed.stdout) == result


def test_fit_refuses_what_is_no_measurement_file(tmp_path):
    with pytest.raises(veltra.FileError, match="ist keine reguläre Datei, sondern ein Ordner"):
        veltra.fit(str(tmp_path))
    with pytest.raises(veltra.FileError, match="kann nicht gelesen werden"):
        veltra.fit(str(tmp_path / "missing.zmf"))
