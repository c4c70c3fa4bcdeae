"""kurvix --export read back with Python's csv module: the same curves as veltra.read, exactly."""

import csv
import subprocess
import warnings

import numpy as np
import pytest

import veltra
from conftest import BIN_DIR, child_env


@pytest.mark.parametrize("name, extra, dialect, comma", [
    ("t.csv", [], {"delimiter": ","}, False),
    ("t.csv", ["--decimal-comma"], {"delimiter": ";"}, True),
    ("t.tsv", [], {"delimiter": "\t"}, False),
])
def test_table_reads_back_as_the_measurement(tmp_path, name, extra, dialect, comma):
    rng = np.random.default_rng(11)
    file = veltra.KurvixFile()
    file.unit_x, file.desc_x, file.unit_y, file.desc_y = "V", "U_{DS}", "mA", "I_D; Strom"
    file.unit_para, file.desc_para = "V", "U_{GS}"
    file.ref_x, file.ref_y, file.para_first_curve, file.para_step_width = 4999, 7, 440, 20
    for curve in (12, 3, 63):
        x = rng.permutation(1024)[:500]  # unique x: the order of equal x is left open
        file.add_dots(x, rng.integers(0, 1024, x.size), curve)
    file.write(str(tmp_path / "f.zmf"))

    run = subprocess.run([str(BIN_DIR / "kurvix"), "--in", "f.zmf", "--export", name, *extra],
                         cwd=tmp_path, env=child_env(), capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    with open(tmp_path / name, newline="") as table:
        rows = list(csv.reader(table, **dialect))
    assert rows[0] == ["Kurve", "U_{GS} [V]", "U_{DS} [V]", "I_D; Strom [mA]", "x_roh", "y_roh"]

    def number(text):
        return float(text.replace(",", ".") if comma else text)

    with warnings.catch_warnings():
        warnings.simplefilter("ignore", veltra.HeaderWarning)
        expected = veltra.read(str(tmp_path / "f.zmf"))
    body = rows[1:]
    at = 0
    for curve in expected.curves:
        part = body[at:at + len(curve.x)]
        at += len(curve.x)
        assert {(int(r[0]), int(r[1])) for r in part} == {(curve.index, curve.parameter)}
        assert [number(r[2]) for r in part] == curve.x.tolist()  # exact, not approximately
        assert [number(r[3]) for r in part] == curve.y.tolist()
        assert [int(r[4]) for r in part] == curve.raw_x.tolist()
        assert [int(r[5]) for r in part] == curve.raw_y.tolist()
    assert at == len(body) == 1500
