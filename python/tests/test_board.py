"""veltra.Board against the virtual board: every request, the capture, the errors, the GIL."""

import errno
import fcntl
import json
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest

from conftest import run_python


def board_run(device, body):
    """Runs body with `board = veltra.Board()` in a fresh interpreter; returns the result."""
    code = "import json, veltra\nboard = veltra.Board()\n" + textwrap.dedent(body)
    return run_python(code, device)


def requests_after_start(sim):
    """The logged requests after the three of the driver's start (echo, word, board info)."""
    lines = [line.split(": ", 1)[1] for line in sim.log() if not line.startswith("state:")]
    assert [line.split()[0] for line in lines[:3]] == ["1", "3", "2"]
    return lines[3:]


def test_every_request_reaches_the_board(start_sim):
    sim = start_sim("--din0", "5", "--din1", "7", "--dip", "9", "--adc", "3=321")
    run = board_run(sim.device, """
        results = [board.digital_write(0, 15), board.digital_write(1, 240),
                   board.digital_read(0), board.digital_read(1), board.dip_switch(),
                   board.analog_write(0, 1000), board.analog_write(1, 0), board.analog_read(3),
                   board.self_test(), board.board_info()]
        print(json.dumps(results))
        """)
    assert run.returncode == 0, run.stderr
    output = run.stdout.splitlines()
    assert run.stderr.startswith("[Veltra] Verwende Adapter: ")
    results = json.loads(output[-1])
    assert results[:9] == [True, True, 5, 7, 9, True, True, 321, True]
    assert len(results[9]) >= 3 and all(isinstance(text, str) for text in results[9])
    sim.stop()
    assert requests_after_start(sim) == ["5 15", "6 240", "7", "8", "9", "10 1000", "11 0", "12 3", "4", "2"]
    assert sim.log()[-1] == "state: digital 15 240, analog 1000 0, self-test 1"


@pytest.mark.parametrize("channels", [(), (2, 0)])
def test_sequence_matches_the_boards_log(start_sim, channels):
    sim = start_sim("--adc", "2=77")
    args = "".join(f", {c}" for c in channels)
    run = board_run(sim.device, f"""
        board.analog_write(1, 600)
        a, b = board.analog_sequence(10, 3, 300{args})
        print(json.dumps([str(a.dtype), str(b.dtype), a.tolist(), b.tolist()]))
        """)
    assert run.returncode == 0, run.stderr
    dtype_a, dtype_b, a, b = json.loads(run.stdout.splitlines()[-1])
    sim.stop()
    request, samples = requests_after_start(sim)[1].split(" :")
    channel_a, channel_b = channels or (0, 1)
    assert request == f"13 {channel_a} {channel_b} 10 3 300"
    logged = np.array([pair.split(",") for pair in samples.split()], dtype=np.uint16)
    assert (dtype_a, dtype_b) == ("uint16", "uint16")
    assert a == logged[:, 0].tolist() and b == logged[:, 1].tolist()
    swept = a if channel_a == 0 else b  # channel 0 reads the swept supply
    assert len(set(swept)) > 100


def test_impossible_readings_raise_with_the_pairs_attached(start_sim):
    # The virtual board sends 1024 on channel A at pair 5 of every sequence.
    sim = start_sim("--bad-sample", "5")
    run = board_run(sim.device, """
        try:
            board.analog_sequence(0, 1, 20)
            print("no error")
        except veltra.BadSampleError as e:
            print(json.dumps([isinstance(e, veltra.DriverError), e.errno, e.positions, e.a.tolist(), e.b.tolist()]))
            print(e)
        a, b = board.analog_sequence(0, 1, 5)  # ends before the bad pair
        print(json.dumps(a.tolist()))
        """)
    assert run.returncode == 0, run.stderr
    details, message, short = run.stdout.splitlines()[-3:]
    is_driver_error, number, positions, a, b = json.loads(details)
    assert (is_driver_error, number, positions) == (True, None, [5])
    assert "Messpaar 5 von 20" in message and "über 1023" in message
    sim.stop()
    sequences = [line for line in requests_after_start(sim) if line.startswith("13 ")]
    logged = np.array([pair.split(",") for pair in sequences[0].split(" :")[1].split()], dtype=np.uint16)
    assert a == logged[:, 0].tolist() and b == logged[:, 1].tolist()  # the pairs as read, 1024 included
    assert a[5] == 1024
    assert json.loads(short) == [0, 1, 2, 3, 4]


@pytest.mark.parametrize("sim_args, body, error, message", [
    (None, "", "LinkError", "Fehler beim Öffnen des Gerätes"),
    (["--bad-echo", "3"], "", "DriverError", "Verbindungstest fehlgeschlagen. Neueste Version im Einsatz?"),
    (["--sequence-status", "7"], "board.analog_sequence(0, 1, 4)", "DriverError", "Sequenz unterbrochen"),
    (["--silent-from", "4"], "board.digital_read(0)", "TimeoutError", "Verbindung unterbrochen."),
])
def test_failures_raise_the_mapped_exception(start_sim, tmp_path, sim_args, body, error, message):
    device = start_sim(*sim_args).device if sim_args is not None else str(tmp_path / "no-such-device")
    run = run_python(textwrap.dedent(f"""
        import veltra
        try:
            board = veltra.Board()
            {body}
        except veltra.Error as e:
            print()
            print(type(e).__name__, isinstance(e, veltra.LinkError), isinstance(e, TimeoutError))
            print(e)
        """), device)
    assert run.returncode == 0, run.stderr
    kind, text = run.stdout.splitlines()[-2:]
    linkish = error in ("LinkError", "TimeoutError")
    assert kind == f"{error} {linkish} {error == 'TimeoutError'}"
    assert message in text


def test_a_second_board_uses_the_same_link(start_sim):
    sim = start_sim()
    run = board_run(sim.device, "second = veltra.Board()\nprint(second.dip_switch())")
    assert run.returncode == 0, run.stderr
    assert run.stderr.count("Verwende Adapter") == 1


def test_other_threads_run_while_the_board_answers(start_sim):
    sim = start_sim("--delay", "400")
    run = board_run(sim.device, """
        import threading, time
        stamps = []
        stop = threading.Event()
        def tick():
            while not stop.is_set():
                stamps.append(time.monotonic())
                time.sleep(0.002)
        thread = threading.Thread(target=tick)
        thread.start()
        begin = time.monotonic()
        board.digital_read(0)
        end = time.monotonic()
        stop.set()
        thread.join()
        print(sum(begin + 0.1 < t < end - 0.1 for t in stamps))
        """)
    assert run.returncode == 0, run.stderr
    # Holding the GIL through the request would leave no tick inside it.
    assert int(run.stdout.splitlines()[-1]) > 0


def test_requests_from_several_threads_take_turns(start_sim):
    sim = start_sim("--din0", "5", "--adc", "3=321")
    run = board_run(sim.device, """
        import threading
        results = []
        def ask():
            for _ in range(30):
                results.append((board.digital_read(0), board.analog_read(3)))
        threads = [threading.Thread(target=ask) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        print(len(results), sorted(set(results)))
        """)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == "120 [(5, 321)]"
    sim.stop()
    assert sorted(requests_after_start(sim)) == ["12 3"] * 120 + ["7"] * 120


def errno_of_board(device, **run):
    """The class and errno of the error veltra.Board() raises on device, in a fresh interpreter."""
    code = textwrap.dedent("""
        import veltra
        try:
            veltra.Board()
        except veltra.Error as e:
            print()
            print(type(e).__name__, e.errno)
        """)
    env = dict(os.environ, VELTRA_DEVICE=device)
    result = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60, **run)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines()[-1]


def test_link_errors_carry_the_os_error_number(start_sim, tmp_path):
    assert errno_of_board(str(tmp_path / "no-such-device")) == f"LinkError {errno.ENOENT}"
    assert errno_of_board(str(tmp_path)) == f"LinkError {errno.EISDIR}"
    sim = start_sim()
    with open(sim.device, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        assert errno_of_board(sim.device) == f"LinkError {errno.EBUSY}"
    if os.geteuid() == 0:
        os.chmod(os.path.realpath(sim.device), 0o600)
        assert errno_of_board(sim.device, user=65534, group=65534) == f"LinkError {errno.EACCES}"
    silent = start_sim("--silent-from", "4")
    run = board_run(silent.device, """
        try:
            board.digital_read(0)
        except veltra.TimeoutError as e:
            print(e.errno, isinstance(e, TimeoutError))
        """)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-1] == f"{errno.ETIMEDOUT} True"


def test_the_call_after_an_interrupted_sequence_gets_its_own_reply(start_sim):
    # Ctrl-C a tenth of a second into a paced sequence of 355 ms: the rest of its reply is
    # still coming when the next requests go out, and must not be taken for their replies.
    sim = start_sim("--pace", "--din0", "5", "--dip", "9", "--adc", "3=321")
    run = board_run(sim.device, """
        import os, signal, threading
        import numpy  # imported before the signal can cut its import short
        board.analog_write(1, 600)
        board.analog_sequence(0, 1, 2)
        threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT)).start()
        outcome = "not interrupted"
        try:
            board.analog_sequence(0, 1, 1024)
        except KeyboardInterrupt:
            outcome = "interrupted"
        print(outcome)
        a, b = board.analog_sequence(10, 3, 50)
        print(json.dumps([board.analog_read(3), board.digital_read(0), board.dip_switch(), a.tolist(), b.tolist()]))
        """)
    assert run.returncode == 0, run.stderr
    assert run.stdout.splitlines()[-2] == "interrupted"
    analog, digital, dip, a, b = json.loads(run.stdout.splitlines()[-1])
    assert (analog, digital, dip) == (321, 5, 9)
    sim.stop()
    sequences = [line for line in requests_after_start(sim) if line.startswith("13 ")]
    assert [s.split(" :")[0] for s in sequences] == ["13 0 1 0 1 2", "13 0 1 0 1 1024", "13 0 1 10 3 50"]
    logged = np.array([pair.split(",") for pair in sequences[-1].split(" :")[1].split()], dtype=np.uint16)
    assert a == logged[:, 0].tolist() and b == logged[:, 1].tolist()


def test_board_after_a_lost_line_opens_the_new_adapter(start_sim, tmp_path):
    # The adapter is pulled (the virtual board ends and its line hangs up) and a new one comes
    # up at the same path: the next Board() opens it, and every Board object uses the new line.
    link = tmp_path / "veltra"
    first = start_sim("--link", str(link), "--din0", "5")
    code = textwrap.dedent("""
        import json, sys, veltra
        board = veltra.Board()
        print(board.digital_read(0), flush=True)
        sys.stdin.readline()
        again = veltra.Board()
        print(json.dumps([again.digital_read(0), board.digital_read(0)]), flush=True)
        """)
    env = dict(os.environ, VELTRA_DEVICE=str(link))
    python = subprocess.Popen([sys.executable, "-c", code], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        lines = iter(python.stdout.readline, "")
        assert next(line for line in lines if not line.startswith("[Veltra]")) == "5\n"
        first.stop()
        second = start_sim("--link", str(link), "--din0", "7")
        out, err = python.communicate("\n", timeout=60)
    finally:
        if python.poll() is None:
            python.kill()
            python.communicate()
    assert python.returncode == 0, err
    assert err.count("Verwende Adapter") == 2  # the driver's lines go to standard error: both starts
    assert json.loads(out.splitlines()[-1]) == [7, 7]
    second.stop()
    assert requests_after_start(second) == ["7", "7"]


def test_numpy_is_loaded_with_the_module():
    """The first sequence needs no import of its own: numpy and its array API load with veltra."""
    code = textwrap.dedent("""
        import sys
        assert "numpy" not in sys.modules
        import veltra
        print("numpy" in sys.modules, "numpy.core.multiarray" in sys.modules)
    """)
    result = run_python(code, "")
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["True", "True"]
