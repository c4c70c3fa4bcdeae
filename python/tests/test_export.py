"""kurvix --export read back with Python's csv module: the same curves as veltra.read, exactly."""

import csv
import subprocess
import warnings

import pytest

import veltra
from conftest import BIN_DIR, child_env, random_family


@pytest.mark.parametrize("name, extra, dialect, comma", [
    ("t.csv", [], {"delimiter": ","}, False),
    ("t.csv", ["--decimal-comma"], {"delimiter": ";"}, True),
    ("t.tsv", [], {"delimiter": "\t"}, False),
])
def test_table_reads_back_as_the_measurement(tmp_path, name, extra, dialect, comma):
    file = random_family(11, (12, 3, 63), 500, 1024, "I_D; Strom", (4999, 7, 440, 20))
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
