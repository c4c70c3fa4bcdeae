"""veltra.Board(calibration=...): the calibration veltra-demo kalibrieren stored, applied in Python."""

import json
import subprocess
import textwrap

from conftest import BIN_DIR, child_env, run_python

# A board a few percent low, with a gate DAC off in gain and offset and an offset on the drain
# channel; its gate looped back to channel 2.
VREF = 4.87
BOARD = ("--vref", "4.87", "--dac-gain", "1=1.02", "--dac-offset", "1=-4", "--adc-offset", "1=2",
         "--loopback", "1=2", "--noise", "1", "--seed", "5")


def calibrate(sim, config):
    references = [f"{code}={code * VREF / 1023:.4f}" for code in (200, 900)]
    run = subprocess.run(
        [str(BIN_DIR / "veltra-demo"), "--reference", references[0], "--reference", references[1],
         "--loopback", "2", "kalibrieren"],
        env=child_env(VELTRA_DEVICE=sim.device, XDG_CONFIG_HOME=str(config)), capture_output=True, text=True,
        timeout=60)
    assert run.returncode == 0, run.stderr
    stored = list((config / "veltra").iterdir())
    assert len(stored) == 1
    return stored[0]


def run_with_config(code, device, config):
    return run_python(f"import os\nos.environ['XDG_CONFIG_HOME'] = {str(config)!r}\n" + textwrap.dedent(code),
                      device)


def refusal(calibration, device, config):
    """What veltra.Board(calibration=...) raises as CalibrationError, its text; calibration is
    True (the adapter's stored one) or a path."""
    run = run_with_config(f"""
        import veltra
        try:
            veltra.Board(quiet=True, calibration={calibration!r})
        except veltra.CalibrationError as e:
            print(e)
        """, device, config)
    assert run.returncode == 0, run.stderr
    return run.stdout


def test_the_stored_calibration_gives_the_boards_true_volts(start_sim, tmp_path):
    sim = start_sim(*BOARD)
    stored = calibrate(sim, tmp_path)
    run = run_with_config("""
        import numpy as np, veltra
        board = veltra.Board(quiet=True, calibration=True)
        print(board.calibration_file)
        print(board.volts(1, 500), board.volts(0, 1023), board.output_volts(1, 600))
        print(*board.volts(1, np.array([100, 900])))
        print(veltra.Board().calibration_file, veltra.Board().volts(1, 1023))
        """, sim.device, tmp_path)
    assert run.returncode == 0, run.stderr
    lines = run.stdout.splitlines()
    assert lines[0] == str(stored)
    drain, supply, gate = map(float, lines[1].split())
    # The model: channel 1 reads V * 1023 / vref + 2, output 1 gives (1.02 c - 4) vref / 1023.
    assert abs(drain - (500 - 2) * VREF / 1023) < 0.002
    assert abs(supply - VREF) < 0.002
    assert abs(gate - (1.02 * 600 - 4) * VREF / 1023) < 0.002
    low, high = map(float, lines[2].split())
    assert abs(low - 98 * VREF / 1023) < 0.002 and abs(high - 898 * VREF / 1023) < 0.002
    # Another Board without calibration in the same process keeps the nominal 5 V.
    assert lines[3] == "None 5.0"


def test_a_foreign_or_corrupt_or_missing_calibration_is_refused(start_sim, tmp_path):
    sim = start_sim(*BOARD)
    stored = calibrate(sim, tmp_path)
    foreign = json.loads(stored.read_text())
    foreign["adapter"] = "/dev/serial/by-id/usb-other-if00"
    (tmp_path / "foreign.json").write_text(json.dumps(foreign))
    (tmp_path / "corrupt.json").write_text('{"format": "veltra-kalibrierung", "version": 1')
    for argument, message in ((str(tmp_path / "foreign.json"), "passt nicht: sie gehört zum Adapter "
                               "/dev/serial/by-id/usb-other-if00"),
                              (str(tmp_path / "corrupt.json"), "Kalibrierung unlesbar: "),
                              (str(tmp_path / "missing.json"), "missing.json: No such file or directory")):
        text = refusal(argument, sim.device, tmp_path)
        assert message in text, text
    # No calibration stored for this adapter at all.
    stored.unlink()
    text = refusal(True, sim.device, tmp_path)
    assert "No such file or directory" in text, text


def test_a_calibration_no_board_has_or_others_may_change_is_refused(start_sim, tmp_path):
    sim = start_sim(*BOARD)
    stored = calibrate(sim, tmp_path)
    calibration = json.loads(stored.read_text())
    absurd = dict(calibration, channel1=dict(calibration["channel1"], gain_V_per_code=1e9))
    (tmp_path / "absurd.json").write_text(json.dumps(absurd))
    (tmp_path / "shared.json").write_text(stored.read_text())
    (tmp_path / "shared.json").chmod(0o666)
    (tmp_path / "dangling.json").symlink_to(tmp_path / "gone.json")
    for name, message in (("absurd.json", "Werte, die kein Board hat: Kanal 1 (channel1.gain_V_per_code): 1e+09 V je "
                                          "Code liegt außerhalb"),
                          ("shared.json", "die Datei ist für Gruppe oder andere beschreibbar (Modus 0666)"),
                          ("dangling.json", "der Link zeigt ins Leere")):
        text = refusal(str(tmp_path / name), sim.device, tmp_path)
        assert text.startswith(f"Kalibrierung {tmp_path / name}: {message}"), text
    # The stored one in a folder others may write to is refused as well.
    stored.parent.chmod(0o777)
    text = refusal(True, sim.device, tmp_path)
    assert f"der Ordner {stored.parent} ist für Gruppe oder andere beschreibbar (Modus 0777)" in text, text
