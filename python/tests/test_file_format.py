"""The numpy recipe of docs/file-format.md, run on files of the writer, against the C++ reader
(kurvix's curve files and veltra.read)."""

import re
import warnings
from pathlib import Path

import numpy as np
import pytest

import veltra
from conftest import curve_files_recorded_for_gnuplot, random_family

DOC = Path(__file__).resolve().parents[2] / "docs" / "file-format.md"


def recipe():
    """The document's numpy code block, run as it stands."""
    text = DOC.read_text()
    section = text[text.index("## Reading a file with numpy"):]
    code = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    names = {}
    exec(code, names)
    return names


def read_with_module(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", veltra.HeaderWarning)
        return veltra.read(str(path))


def family_file(path):
    """Three curves of a family, their points added out of order; x is unique within a curve,
    since the order of equal x is left open."""
    file = random_family(7, (5, 0, 63), 400, 1023, "I_D", (5000, 50, 2, 3))
    file.add_dots([1023, 1023], [1, 2], [5, 63])
    file.write(str(path))
    return file


def test_recipe_gives_kurvix_curve_files_as_recorded_for_gnuplot(tmp_path):
    path = tmp_path / "family.zmf"
    family_file(path)
    header, texts, curves = recipe()["read_zmf"](str(path))
    assert texts == {"x_unit": "V", "x_label": "U_{DS}", "y_unit": "mA", "y_label": "I_D",
                     "p_unit": "V", "p_label": "U_{GS}"}
    assert (header["x_reference"], header["y_reference"], header["quadrant"]) == (5000, 50, 1)
    assert [(c["index"], c["parameter"]) for c in curves] == [(0, 2), (5, 5), (63, 8)]

    from_kurvix = curve_files_recorded_for_gnuplot(path, tmp_path)
    assert sorted(from_kurvix) == [0, 5, 63]
    for curve in curves:
        raw_x, raw_y = from_kurvix[curve["index"]]
        np.testing.assert_array_equal(curve["raw_x"], raw_x)
        np.testing.assert_array_equal(curve["raw_y"], raw_y)
        np.testing.assert_array_equal(curve["x"], curve["raw_x"].astype(float) * 5000 / 1023)
        np.testing.assert_array_equal(curve["y"], curve["raw_y"].astype(float) * 50 / 1023)

    module = read_with_module(path)
    assert [(c.index, c.parameter) for c in module.curves] == [(c["index"], c["parameter"]) for c in curves]
    for theirs, ours in zip(module.curves, curves):
        for name in ("x", "y", "raw_x", "raw_y"):
            np.testing.assert_array_equal(getattr(theirs, name), ours[name])


@pytest.mark.parametrize("settings, expected", [
    ({}, {"x_unit": "N/D", "x_label": "x-Achse", "y_unit": "N/D", "y_label": "y-Achse",
          "p_unit": "", "p_label": ""}),
    ({"unit_x": "123456789", "unit_y": "1234567890", "desc_para": "P" * 19},
     {"x_unit": "123456789", "y_unit": "123456789", "p_label": "P" * 19}),
    ({"desc_para": "P" * 20, "desc_x": "X" * 20}, {"p_label": "P" * 20 + "\r", "x_label": "X" * 19}),
])
def test_recipe_reads_text_fields_at_their_edges(tmp_path, settings, expected):
    file = veltra.KurvixFile()
    for name, value in settings.items():
        setattr(file, name, value)
    file.add_dot(1, 1)
    file.write(str(tmp_path / "f.zmf"))
    _, texts, _ = recipe()["read_zmf"](str(tmp_path / "f.zmf"))
    assert {name: texts[name] for name in expected} == expected
    module = read_with_module(tmp_path / "f.zmf")
    assert texts == {name: getattr(module, name) for name in texts}


def test_recipe_reads_a_stufomat_body(tmp_path):
    words = np.arange(2048, dtype=np.uint16) | 0x8000  # top bit set in every word
    file = veltra.KurvixFile()
    file.function_type = "P"
    file.write(str(tmp_path / "h.zmf"))
    header = (tmp_path / "h.zmf").read_bytes()
    (tmp_path / "s.zmf").write_bytes(header + words.astype(">u2").tobytes() + b"\x01")
    _, _, curves = recipe()["read_zmf"](str(tmp_path / "s.zmf"))
    assert len(curves) == 1 and curves[0]["index"] == 0
    x, y = curves[0]["raw_x"], curves[0]["raw_y"]
    assert x.tolist() == list(range(1024)) + [1023] + list(range(1022, -1, -1))
    assert y[:1024].tolist() == list(range(1024))  # masked in the rising half
    assert y[1024] == y[1023] and y[2047] == 0x8000 + 2047  # whole word in the falling half

    from_kurvix = curve_files_recorded_for_gnuplot(tmp_path / "s.zmf", tmp_path)
    np.testing.assert_array_equal(from_kurvix[0][0], x)
    np.testing.assert_array_equal(from_kurvix[0][1], y)
    module = read_with_module(tmp_path / "s.zmf").curves
    assert len(module) == 1
    np.testing.assert_array_equal(module[0].raw_x, x)
    np.testing.assert_array_equal(module[0].raw_y, y)
    np.testing.assert_array_equal(module[0].y, curves[0]["y"])


def test_documented_bytes_of_an_empty_writer(tmp_path):
    text = DOC.read_text()
    dump = re.search(r"### Example: the header of an empty writer.*?```\n(.*?)```", text, re.S).group(1)
    documented = bytearray()
    for line in dump.splitlines():
        if line == "*":  # hexdump's mark for lines that repeat the one before, up to the next offset
            repeated = documented[-16:]
            continue
        offset = int(line[:8], 16)
        if len(documented) < offset:
            documented += repeated * ((offset - len(documented)) // 16)
        if "|" in line:
            documented += bytes.fromhex(line.split("|")[0][10:])
    veltra.KurvixFile().write(str(tmp_path / "empty.zmf"))
    assert bytes(documented) == (tmp_path / "empty.zmf").read_bytes()
