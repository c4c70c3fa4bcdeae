"""Signals during board calls: Ctrl-C arrives as KeyboardInterrupt once the board is safe, a
handler that returns lets the call go on, and the next call gets its own reply."""

import json
import os
import random
import signal
import subprocess
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from test_board import requests_after_start

# A plain measurement script: sequences until Ctrl-C, then one more call.
LOOP_UNTIL_CTRL_C = textwrap.dedent("""
    import veltra
    board = veltra.Board(quiet=True)
    try:
        print("ready", flush=True)
        while True:
            board.analog_write(1, 600)
            board.analog_sequence(0, 1, 1024)
    except KeyboardInterrupt:
        print("caught", flush=True)
    print(board.analog_read(3), flush=True)
    """)

TRIES = 100
BOARDS = 10


def sessions(sim):
    """The requests of each program that used the board, split at the echo test of its start
    (echo, word test, board information)."""
    found = []
    for line in sim.log():
        request = line.split(": ", 1)[1] if not line.startswith("state:") else None
        if request is not None and request.startswith("1 "):
            found.append([])
        if request is not None:
            found[-1].append(request)
    return found


def interrupt_at_random_moments(sim, seeds):
    """Runs the script once per seed on the board and sends it SIGINT after a random time
    once it is ready (within its first few sequences of 355 ms each); returns (status, output,
    errors) of each run."""
    runs = []
    env = dict(os.environ, VELTRA_DEVICE=sim.device)
    for seed in seeds:
        child = subprocess.Popen([sys.executable, "-c", LOOP_UNTIL_CTRL_C], env=env, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        try:
            ready = child.stdout.readline()
            if ready == "ready\n":
                wait = random.Random(seed).uniform(0.0, 0.9)
                try:
                    child.wait(timeout=wait)
                except subprocess.TimeoutExpired:
                    child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=60)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
        runs.append((child.returncode, ready + out, err))
    return runs


def test_ctrl_c_at_random_moments_is_caught_with_the_board_safe(start_sim):
    sims = [start_sim("--pace", "--adc", "3=321") for _ in range(BOARDS)]
    with ThreadPoolExecutor(BOARDS) as pool:
        runs = list(pool.map(interrupt_at_random_moments, sims,
                             [range(i, TRIES, BOARDS) for i in range(BOARDS)]))
    for sim in sims:
        sim.stop()
    failed = [run for runs_of_one in runs for run in runs_of_one if run != (0, "ready\ncaught\n321\n", "")]
    assert not failed, f"{len(failed)} of {TRIES} runs went wrong, the first: {failed[0]}"
    # After the last request that set an output (a sequence steps output 0), both are switched
    # off, gate first, before the script's next call. A signal that lands between two calls, in
    # the script's own code, is Python's to raise: the board then stays as the last call left it,
    # and the session ends with that call's complete request followed by the script's read. That
    # window is a few microseconds of each loop, so nearly every session must show the switch-off.
    # (A script held up for long before its first call may be interrupted before it set anything.)
    safe = 0
    between_calls = []
    for sim in sims:
        left_on = False
        for requests in sessions(sim):
            last_set = max((i for i, r in enumerate(requests) if r.startswith("13 ") or r == "11 600"), default=None)
            if last_set is None:
                assert requests[3:] == ["12 3"], requests
                safe += 1
            elif requests[last_set + 1:] == ["11 0", "10 0", "12 3"]:
                safe += 1
            else:
                assert requests[last_set + 1:] == ["12 3"], requests[last_set - 2:]
                between_calls.append(requests[last_set].split(" :")[0])
                left_on = True
        if not left_on:
            assert sim.log()[-1] == "state: digital 0 0, analog 0 0, self-test 0"
    assert safe >= TRIES * 9 // 10, f"only {safe} of {TRIES} sessions switched the board off: {between_calls}"


def test_a_handler_that_returns_lets_the_call_go_on(start_sim):
    # As with Python's own calls, a signal whose handler raises nothing repeats the interrupted
    # request, and nothing is switched off.
    sim = start_sim("--pace")
    env = dict(os.environ, VELTRA_DEVICE=sim.device)
    code = textwrap.dedent("""
        import json, os, signal, threading, veltra
        board = veltra.Board(quiet=True)
        seen = []
        signal.signal(signal.SIGUSR1, lambda number, frame: seen.append(number))
        threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGUSR1)).start()
        a, b = board.analog_sequence(0, 1, 2048)
        print(json.dumps([seen, a.tolist(), b.tolist()]))
        """)
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    seen, a, b = json.loads(run.stdout.splitlines()[-1])
    assert seen == [signal.SIGUSR1]
    sim.stop()
    requests = requests_after_start(sim)
    assert [r.split(" :")[0] for r in requests] == ["13 0 1 0 1 2048"] * 2
    logged = np.array([pair.split(",") for pair in requests[-1].split(" :")[1].split()], dtype=np.uint16)
    assert a == logged[:, 0].tolist() and b == logged[:, 1].tolist()


def test_a_board_that_cannot_be_switched_off_is_named_in_the_exception(start_sim):
    # The board answers the start and the sequence (requests 1 to 4), then nothing more.
    sim = start_sim("--pace", "--silent-from", "5")
    env = dict(os.environ, VELTRA_DEVICE=sim.device)
    code = textwrap.dedent("""
        import os, signal, threading, veltra
        board = veltra.Board(quiet=True)
        threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT)).start()
        try:
            board.analog_sequence(0, 1, 2048)
        except KeyboardInterrupt as e:
            print(*e.__notes__, sep="\\n")
        """)
    run = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr
    note = run.stdout.splitlines()[-1]
    assert note.startswith("Das Board ist möglicherweise noch eingeschaltet: Gate (Analogausgang 1) nicht "
                           "abgeschaltet (Verbindung unterbrochen.")
    assert "Versorgung (Analogausgang 0) nicht abgeschaltet" in note
    assert note.endswith("Das Board von der Versorgung trennen.")
