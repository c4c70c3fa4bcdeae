"""The module's errors as Python code handles OS errors: OSError subclasses with errno, strerror
and filename, str() the German message; DriverError with errno as well."""

import errno
import json
import os
import textwrap

import pytest

import veltra
from conftest import run_python


def fields(error):
    return {"type": type(error).__name__, "oserror": isinstance(error, OSError), "errno": error.errno,
            "strerror": getattr(error, "strerror", None), "filename": getattr(error, "filename", None),
            "text": str(error)}


def test_os_level_classes_are_oserrors_and_the_driver_error_is_not():
    for cls in (veltra.FileError, veltra.LinkError, veltra.TimeoutError, veltra.CalibrationError,
                veltra.NotEnoughMemoryError):
        assert issubclass(cls, OSError) and issubclass(cls, veltra.Error), cls
    assert issubclass(veltra.TimeoutError, TimeoutError) and issubclass(veltra.NotEnoughMemoryError, MemoryError)
    assert not issubclass(veltra.DriverError, OSError) and issubclass(veltra.BadSampleError, veltra.DriverError)
    # Made in Python code, they are OSErrors as any other.
    made = veltra.FileError(errno.ENOENT, "No such file or directory", "x.zmf")
    assert (made.errno, made.filename, str(made)) == (errno.ENOENT, "x.zmf", "[Errno 2] No such file or directory: 'x.zmf'")


@pytest.mark.parametrize("make, number, reason", [
    (lambda path: None, errno.ENOENT, "zu lesende Datei nicht gefunden\nKurvix: {path}: No such file or directory"),
    (lambda path: os.mkdir(path), errno.EISDIR, "zu lesende Datei {path} ist keine reguläre Datei, sondern ein Ordner."),
])
def test_reading_a_file_the_os_refuses_gives_its_errno(tmp_path, make, number, reason):
    path = str(tmp_path / "m.zmf")
    make(path)
    with pytest.raises(veltra.FileError) as raised:
        veltra.read(path)
    assert fields(raised.value) == {"type": "FileError", "oserror": True, "errno": number,
                                    "strerror": os.strerror(number), "filename": path,
                                    "text": f"{path}: " + reason.format(path=path)}


def test_writing_into_a_missing_folder_gives_enoent_and_the_file(tmp_path):
    path = str(tmp_path / "missing" / "m.zmf")
    with pytest.raises(OSError) as raised:
        veltra.KurvixFile().write(path)
    assert fields(raised.value) == {"type": "FileError", "oserror": True, "errno": errno.ENOENT,
                                    "strerror": "No such file or directory", "filename": path,
                                    "text": f"Datei konnte nicht geschrieben werden: {path}: No such file or directory"}


def error_of(device, body):
    """The fields of the veltra.Error that body raises in a fresh interpreter on device."""
    code = textwrap.dedent("""
        import json, veltra
        try:
        {body}
        except veltra.Error as e:
            print()
            print(json.dumps({{"type": type(e).__name__, "oserror": isinstance(e, OSError), "errno": e.errno,
                              "strerror": getattr(e, "strerror", None), "filename": getattr(e, "filename", None),
                              "text": str(e)}}))
        """).format(body=textwrap.indent(textwrap.dedent(body), "    "))
    run = run_python(code, device)
    assert run.returncode == 0, run.stderr
    return json.loads(run.stdout.splitlines()[-1])


def test_a_missing_device_is_a_link_error_with_enoent(tmp_path):
    device = str(tmp_path / "no-such-device")
    error = error_of(device, "veltra.Board(quiet=True)")
    assert error["text"].startswith(f"Fehler beim Öffnen des Gerätes: {device}: No such file or directory"), error
    assert {k: error[k] for k in ("type", "oserror", "errno", "strerror")} == {
        "type": "LinkError", "oserror": True, "errno": errno.ENOENT, "strerror": "No such file or directory"}


def test_a_time_out_is_an_oserror_with_etimedout(start_sim):
    sim = start_sim("--silent-from", "4")
    error = error_of(sim.device, "veltra.Board(quiet=True).digital_read(0)")
    assert error == {"type": "TimeoutError", "oserror": True, "errno": errno.ETIMEDOUT,
                     "strerror": os.strerror(errno.ETIMEDOUT), "filename": None, "text": error["text"]}
    assert error["text"].startswith("Verbindung unterbrochen.")


def test_a_driver_error_has_errno_none(start_sim):
    sim = start_sim("--bad-echo", "3")
    error = error_of(sim.device, "veltra.Board(quiet=True)")
    assert error == {"type": "DriverError", "oserror": False, "errno": None, "strerror": None, "filename": None,
                     "text": "Verbindungstest fehlgeschlagen. Neueste Version im Einsatz?"}


@pytest.mark.parametrize("name, make, number, reason", [
    ("missing.json", lambda path: None, errno.ENOENT, "No such file or directory"),
    ("folder.json", lambda path: os.mkdir(path), errno.EISDIR, "keine Datei"),
    ("loop.json", lambda path: os.symlink(path, path), errno.ELOOP, "Too many levels of symbolic links"),
    # Refused by the toolchain's own judgement, not by the OS: no number.
    ("shared.json", lambda path: (open(path, "w").close(), os.chmod(path, 0o666)), None,
     "die Datei ist für Gruppe oder andere beschreibbar (Modus 0666)"),
])
def test_a_refused_calibration_file_is_an_oserror_with_its_errno(start_sim, tmp_path, name, make, number, reason):
    sim = start_sim()
    path = str(tmp_path / name)
    make(path)
    error = error_of(sim.device, f"veltra.Board(quiet=True, calibration={path!r})")
    assert error == {"type": "CalibrationError", "oserror": True, "errno": number,
                     "strerror": os.strerror(number) if number else None, "filename": path,
                     "text": error["text"]}
    assert error["text"].startswith(f"Kalibrierung {path}: {reason}"), error
