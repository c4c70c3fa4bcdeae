"""veltra.KurvixFile writes the bytes of the file format, from numbers and numpy arrays."""

import errno
import os
import stat

import numpy as np
import pytest

import veltra


def field(text, width):
    data = text.encode()
    return data if len(data) == width else data + b"\n" + bytes(width - len(data) - 1)


def expected_header(function_type=b"C", quadrant=1, refs=(1023, 1023), params=(1, 1),
                    texts=("", "", "", "", "", "")):
    header = b"\x1dZORNIKA-MFMD\x01\x00\x00\x00" + function_type + bytes([quadrant])
    for value in (*refs, *params):
        header += value.to_bytes(2, "little")
    for text, width in zip(texts, (10, 20, 10, 20, 10, 20)):
        header += field(text, width)
    return (header + b"\x0d").ljust(256, b"\0")


def test_settings_reach_the_header(tmp_path):
    file = veltra.KurvixFile()
    file.unit_x, file.desc_x, file.unit_y, file.desc_y = "V", "U_{DS}", "mA", "I_D"
    file.unit_para, file.desc_para = "V", "U_{GS}"
    file.ref_x, file.ref_y, file.para_first_curve, file.para_step_width = 5000, 50, 2, 3
    file.quadrant = 3
    file.function_type = "S"
    file.write(str(tmp_path / "f.zmf"))
    assert (tmp_path / "f.zmf").read_bytes() == expected_header(
        b"S", 3, (5000, 50), (2, 3), ("V", "U_{DS}", "mA", "I_D", "V", "U_{GS}"))
    # The object keeps the texts as they were given, not their padded form.
    assert (file.unit_x, file.desc_para, file.quadrant, file.ref_y) == ("V", "U_{GS}", 3, 50)


def test_full_width_texts_are_written_without_separator(tmp_path):
    file = veltra.KurvixFile()
    file.unit_x, file.desc_para = "A" * 10, "B" * 20
    file.write(str(tmp_path / "f.zmf"))
    assert (tmp_path / "f.zmf").read_bytes() == expected_header(texts=("A" * 10, "", "", "", "", "B" * 20))


def test_dots_from_arrays_keep_their_order(tmp_path):
    file = veltra.KurvixFile()
    file.add_dots(np.array([300, 7]), np.array([1000, 1]), np.array([2, 5]))
    file.add_dots([1023, 0, 4000], np.array([1023, 5, 1], dtype=np.uint16), 63)  # one curve for all
    file.add_dot(1, 2)
    file.write(str(tmp_path / "f.zmf"))
    body = (tmp_path / "f.zmf").read_bytes()[256:]
    assert body.hex(" ") == ("09 2c 03 e8 14 07 00 01 ff ff 03 ff fc 00 00 05 ff ff 00 01 00 01 00 02")


@pytest.mark.parametrize("call, message", [
    (lambda f: f.add_dots([1, 2], [1], 0), "gleich lang"),
    (lambda f: f.add_dots([1, 2], [1, 2], [0, 1, 2]), "gleich lang"),
    (lambda f: f.add_dots([1, 2], [1, 2], [0, 64]), "Kurvenindex muss im Bereich [0, 63] liegen"),
    (lambda f: f.add_dots([-1], [1], 0), "x[0] = -1"),
    (lambda f: f.add_dots([1, 2], [1, 65536], 0), "y[1] = 65536"),
    (lambda f: setattr(f, "quadrant", 5), "Ungueltiger Quadrant"),
    (lambda f: setattr(f, "function_type", "X"), "Funktionstyp 'X'"),
])
def test_bad_values_raise_value_error_and_add_nothing(tmp_path, call, message):
    file = veltra.KurvixFile()
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]")):
        call(file)
    file.write(str(tmp_path / "f.zmf"))
    assert (tmp_path / "f.zmf").read_bytes() == expected_header()


def test_write_failures_raise_file_error(tmp_path):
    file = veltra.KurvixFile()
    with pytest.raises(veltra.FileError, match="Datei konnte nicht geschrieben werden: .*/missing/f.zmf"):
        file.write(str(tmp_path / "missing" / "f.zmf"))
    file.unit_y = "A" * 11
    with pytest.raises(veltra.FileError, match="Zu grosser String."):
        file.write(str(tmp_path / "long.zmf"))
    assert not (tmp_path / "long.zmf").exists()
    assert issubclass(veltra.FileError, veltra.Error)


def test_file_errors_carry_the_os_error_number(tmp_path):
    file = veltra.KurvixFile()
    with pytest.raises(veltra.FileError) as missing:
        file.write(str(tmp_path / "missing" / "f.zmf"))
    assert missing.value.errno == errno.ENOENT
    file.unit_y = "A" * 11
    with pytest.raises(veltra.FileError) as too_long:
        file.write(str(tmp_path / "long.zmf"))
    assert too_long.value.errno is None


@pytest.mark.parametrize("kind, make", [
    ("ein Gerät", lambda path: os.mknod(path, stat.S_IFCHR | 0o666, os.stat("/dev/full").st_rdev)),
    ("eine FIFO", lambda path: os.mkfifo(path)),
])
def test_write_refuses_a_node_and_leaves_it(tmp_path, kind, make):
    # A copy of /dev/full's node in the test's folder: the file must not take its place.
    target = tmp_path / "full"
    make(target)
    before = os.lstat(target)
    with pytest.raises(veltra.FileError, match=f"keine reguläre Datei, sondern {kind}; nichts geändert"):
        veltra.KurvixFile().write(target)
    after = os.lstat(target)
    assert (stat.S_IFMT(after.st_mode), after.st_rdev) == (stat.S_IFMT(before.st_mode), before.st_rdev)
    assert os.listdir(tmp_path) == ["full"]
