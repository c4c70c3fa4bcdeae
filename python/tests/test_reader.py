"""veltra.read: the header and curves as kurvix reads them, warnings and errors for Python."""

import json
import os
import re
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import veltra
from conftest import curve_files_recorded_for_gnuplot


def written(path, **settings):
    file = veltra.KurvixFile()
    for name, value in settings.items():
        setattr(file, name, value)
    file.add_dots([300, 5, 1023, 7], [1000, 1, 2, 3], [2, 0, 2, 2])
    file.write(path)  # a path object as well as a str
    return path


def read_quietly(path):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        measurement = veltra.read(path)
    return measurement, [str(w.message) for w in caught if issubclass(w.category, veltra.HeaderWarning)]


def test_read_after_write_round_trips(tmp_path):
    path = written(tmp_path / "f.zmf", unit_x="V", desc_x="U_{DS}", unit_y="mA", desc_y="I_D",
                   unit_para="V", desc_para="U_{GS}", ref_x=5000, ref_y=50, para_first_curve=440,
                   para_step_width=20, quadrant=3, function_type="S")
    m, messages = read_quietly(path)
    assert messages == []
    assert (m.function_type, m.quadrant, m.x_reference, m.y_reference, m.first_parameter,
            m.parameter_step) == ("S", 3, 5000, 50, 440, 20)
    assert (m.x_label, m.x_unit, m.y_label, m.y_unit, m.p_label, m.p_unit) == (
        "U_{DS}", "V", "I_D", "mA", "U_{GS}", "V")
    assert [(c.index, c.parameter) for c in m.curves] == [(0, 440), (2, 460)]
    curve = m.curves[1]
    assert curve.raw_x.dtype == np.uint16 and curve.raw_y.dtype == np.uint16
    assert curve.x.dtype == np.float64 and curve.y.dtype == np.float64
    assert curve.raw_x.tolist() == [7, 300, 1023] and curve.raw_y.tolist() == [3, 1000, 2]
    assert curve.x.tolist() == [7 * 5000 / 1023, 300 * 5000 / 1023, 5000.0]
    assert curve.y.tolist() == [3 * 50 / 1023, 1000 * 50 / 1023, 2 * 50 / 1023]


def test_curves_equal_kurvix_curve_files_as_recorded_for_gnuplot(tmp_path):
    rng = np.random.default_rng(3)
    file = veltra.KurvixFile()
    for curve in (9, 1, 40):
        x = rng.permutation(1024)[:700]  # unique x: the order of equal x is left open
        file.add_dots(x, rng.integers(0, 1024, x.size), curve)
    file.write(str(tmp_path / "f.zmf"))
    m, _ = read_quietly(tmp_path / "f.zmf")
    from_kurvix = curve_files_recorded_for_gnuplot(tmp_path / "f.zmf", tmp_path)
    assert [c.index for c in m.curves] == sorted(from_kurvix) == [1, 9, 40]
    for curve in m.curves:
        np.testing.assert_array_equal(curve.raw_x, from_kurvix[curve.index][0])
        np.testing.assert_array_equal(curve.raw_y, from_kurvix[curve.index][1])


def test_header_warnings_carry_the_german_text(tmp_path):
    path = written(tmp_path / "f.zmf", desc_x="x" * 20)
    raw = bytearray(path.read_bytes())
    raw[18] = 0  # quadrant out of range
    path.write_bytes(bytes(raw))
    m, messages = read_quietly(path)
    assert m.quadrant == 1 and m.x_label == "x" * 19 and m.x_unit == "N/D"
    assert messages[0] == ("Warnung: in Header an Position: 18\n"
                           "Quadrant nicht im Bereich 1-4. Wird auf 1 zurückgesetzt.\ngelesen: 0")
    assert "Warnung: in Header an Position: 27\nEinheit fuer x-Werte nicht gefunden." in messages
    assert "Warnung: in Header an Position: 37\nFehlendes Trennezeichen." in messages
    with warnings.catch_warnings():
        warnings.simplefilter("error", veltra.HeaderWarning)
        with pytest.raises(veltra.HeaderWarning, match="Position: 18"):
            veltra.read(str(path))


def header_with(path, offset, value):
    raw = bytearray(written(path).read_bytes())
    raw[offset] = value
    path.write_bytes(bytes(raw))


@pytest.mark.parametrize("make, message", [
    (lambda p: None, "zu lesende Datei nicht gefunden"),
    (lambda p: p.write_bytes(written(p).read_bytes()[:255]), "Header konnte nicht gelesen werden"),
    (lambda p: header_with(p, 1, ord("X")), "Die Formatsignatur entspricht nicht dem ZMF-Format."),
    (lambda p: header_with(p, 17, ord("X")), "Funktionstyp nicht unterstuetzt."),
    (lambda p: p.write_bytes(written(p).read_bytes()[:259]), "Die Datei enthält keine Messpunkte."),
])
def test_errors_raise_file_error_and_the_process_goes_on(tmp_path, make, message):
    path = tmp_path / "f.zmf"
    make(path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        with pytest.raises(veltra.FileError) as raised:
            veltra.read(str(path))
    assert str(raised.value).startswith(f"{path}: ")
    assert message in str(raised.value)
    assert veltra.read(str(written(tmp_path / "good.zmf"))).curves  # still alive and reading


def test_a_file_larger_than_the_memory_left_is_refused_with_the_numbers(tmp_path):
    # 4 GiB of zero points (curve 0, x = y = 0) behind a valid header, holding no disk space;
    # the interpreter may map 1 GiB more than it does after the import.
    big = written(tmp_path / "big.zmf")
    os.truncate(big, 4 * 1024**3)
    small = written(tmp_path / "small.zmf")
    code = textwrap.dedent(f"""
        import json, os, resource, warnings, veltra
        warnings.simplefilter("ignore")
        mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
        resource.setrlimit(resource.RLIMIT_AS, (mapped + 2**30, resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            veltra.read({str(big)!r})
            print("read")
        except veltra.NotEnoughMemoryError as e:
            print(json.dumps([isinstance(e, veltra.FileError), isinstance(e, MemoryError), e.errno,
                              e.needed, e.available]))
            print(e)
        print(len(veltra.read({str(small)!r}).curves))
        """)
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    details, message, curves = run.stdout.splitlines()
    is_file_error, is_memory_error, number, needed, available = json.loads(details)
    assert (is_file_error, is_memory_error, number) == (True, True, 12)  # errno.ENOMEM
    points = (4 * 1024**3 - 256) // 4
    assert 20 * points < needed < 30 * points  # kurvix's records and the arrays for Python
    assert available <= 2**30
    assert message.startswith(f"{big}: ") and f"{points} Messpunkte" in message
    numbers = re.search(r"braucht (\d+) GB, frei sind (\d+(?:,\d)?) ([kMG]?B)\.", message)
    assert numbers, message
    assert int(numbers[1]) == round(needed / 1e9)
    assert curves == "2"  # a small file still reads under the same limit
