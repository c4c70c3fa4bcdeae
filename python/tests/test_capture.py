"""veltra.read_capture on the record veltra-demo writes beside a real capture on veltra-sim."""

import json
import subprocess

import numpy as np
import pytest

import veltra
from conftest import BIN_DIR, Sim, child_env


def logged_sequences(lines):
    """(channels, codes of channel A, codes of channel B) of every sequence request in a sim log."""
    sequences = []
    for line in lines:
        head, _, samples = line.partition(" :")
        words = head.split()
        if len(words) > 1 and words[1] == "13":
            pairs = [tuple(int(v) for v in item.split(",")) for item in samples.split()]
            sequences.append(([int(words[2]), int(words[3])], [a for a, _ in pairs], [b for _, b in pairs]))
    return sequences


def test_codes_circuit_and_sweep_of_a_pnp_capture(tmp_path):
    sim = Sim(tmp_path / "board.log", "--circuit", "pnp", "--noise", "1")
    try:
        done = subprocess.run(
            [str(BIN_DIR / "veltra-demo"), "--device", sim.device, "--circuit", "pnp", "--steps", "20:40:2",
             "--id", "BC557", "-o", "p.zmf", "kennlinie1", "--", "--terminal", "dumb", "--no-wait"],
            cwd=tmp_path, env=child_env(), capture_output=True, text=True, timeout=120)
    finally:
        sim.stop()
    assert done.returncode == 0, done.stderr
    record = veltra.read_capture(tmp_path / "p.zmf.aufnahme.json")
    assert record["version"] == 1 and record["vollstaendig"] is True
    assert record["id"] == "BC557"
    assert record["schaltung"]["name"] == "pnp"
    assert record["schaltung"]["widerstaende"] == {"R_C": 100.0, "R_B": 22000.0}
    assert record["sweep"]["stufen"]["werte"] == [20.0, 40.0]
    assert record["sweep"]["ausgang0"] == {"start": 1023, "schritt": -1, "anzahl": 1024}
    assert record["kalibrierung"]["kalibriert"] is False
    logged = logged_sequences(sim.log())
    assert len(record["sequenzen"]) == len(logged) == 4
    for sequence, (channels, a, b) in zip(record["sequenzen"], logged):
        assert sequence["kanaele"] == channels
        assert isinstance(sequence["codes"], np.ndarray)
        assert sequence["codes"].dtype == np.uint16 and sequence["codes"].shape == (2, 1024)
        np.testing.assert_array_equal(sequence["codes"], np.array([a, b]))


def good_record():
    """A complete record of a diode capture of three samples, as veltra-demo writes one."""
    return {
        "format": "veltra-aufnahme", "version": 1, "vollstaendig": True, "routine": "kennlinie1", "id": "1N4148",
        "datum": "2027-01-05T03:30:48Z", "board": "b", "adapter": "/dev/ttyUSB0",
        "schaltung": {"name": "diode", "widerstaende": {"R": 100.0}, "widerstaende_herkunft": {"R": "vorgabe"},
                      "kanaele": {"0": "out0", "1": "a"}, "bezug": "0"},
        "sweep": {"stufen": {"groesse": "", "einheit": "", "werte": []}, "mittelung": 1, "einschwingzeit_ms": 0,
                  "ausgang0": {"start": 0, "schritt": 1, "anzahl": 3}},
        "kalibrierung": {"format": "veltra-kalibrierung", "version": 1, "kalibriert": False, "adapter": "",
                         "gesucht": ""},
        "sequenzen": [{"kurve": 0, "wiederholung": 0, "ausgang1": None, "kanaele": [0, 1],
                       "codes": [[0, 1, 2], [0, 1, 2]]}],
    }


def test_a_good_record_reads(tmp_path):
    path = tmp_path / "x.aufnahme.json"
    path.write_text(json.dumps(good_record()))
    record = veltra.read_capture(path)
    np.testing.assert_array_equal(record["sequenzen"][0]["codes"], [[0, 1, 2], [0, 1, 2]])


@pytest.mark.parametrize("content, says", [
    (None, "No such file or directory"),
    (b"\x80\x81 kein Text", "keine Aufnahme"),
    (json.dumps({"format": "veltra-kalibrierung", "version": 1}).encode(), "keine Aufnahme von veltra-demo"),
    (json.dumps({"format": "veltra-aufnahme", "version": 99, "sequenzen": []}).encode(), "unbekannten Version"),
    ("code 1024", "1024 ist kein Code von 0 bis 1023"),
    ("R -100", "Widerstand R = -100 Ω ist kein positiver Wert"),
])
def test_what_is_no_record_is_a_file_error(tmp_path, content, says):
    path = tmp_path / "x.aufnahme.json"
    if isinstance(content, str):
        # A good record of a diode capture with one value made impossible.
        record = good_record()
        if content == "code 1024":
            record["sequenzen"][0]["codes"][1][2] = 1024
        else:
            record["schaltung"]["widerstaende"]["R"] = -100
        content = json.dumps(record).encode()
    if content is not None:
        path.write_bytes(content)
    with pytest.raises(veltra.FileError) as raised:
        veltra.read_capture(str(path))
    assert says in str(raised.value)
    assert raised.value.filename == str(path)
