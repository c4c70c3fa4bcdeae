"""veltra.Board(device=None, quiet=False): which adapter, and where the driver's lines go."""

import textwrap

from conftest import run_python


def requests(sim):
    return [line for line in sim.log() if not line.startswith("state:")]


def test_device_wins_over_the_environment_and_the_lines_go_to_stderr(start_sim):
    from_environment, chosen = start_sim(), start_sim()
    for argument in (repr(chosen.device), f"pathlib.Path({chosen.device!r})"):
        run = run_python(textwrap.dedent(f"""
            import pathlib, veltra
            board = veltra.Board(device={argument})
            print(board.dip_switch())
            """), from_environment.device)
        assert run.returncode == 0, run.stderr
        assert run.stdout == "0\n"  # the user's own output alone
        assert run.stderr.splitlines()[0] == f"[Veltra] Verwende Adapter: {chosen.device}"
        assert "[Veltra] Teste Verbindung... OK" in run.stderr
    from_environment.stop()
    chosen.stop()
    assert requests(from_environment) == []
    assert len(requests(chosen)) == 2 * 4  # two starts of three requests, two reads of the switch


def test_quiet_prints_nothing_and_the_environment_still_counts(start_sim):
    sim = start_sim("--dip", "9")
    run = run_python("import veltra\nprint(veltra.Board(quiet=True).dip_switch())", sim.device)
    assert run.returncode == 0, run.stderr
    assert run.stdout == "9\n"
    assert run.stderr == ""


def test_a_second_device_for_the_one_link_is_refused(start_sim, tmp_path):
    first, second = start_sim(), start_sim()
    link = tmp_path / "board"
    link.symlink_to(first.device)
    run = run_python(textwrap.dedent(f"""
        import veltra
        board = veltra.Board(quiet=True)
        same = veltra.Board(device={first.device!r})
        by_its_link = veltra.Board(device={str(link)!r})
        try:
            veltra.Board(device={second.device!r})
        except veltra.DriverError as e:
            print(e)
        """), first.device)
    assert run.returncode == 0, run.stderr
    assert run.stdout == (f"Der Treiber ist schon mit {first.device} verbunden, nicht mit {second.device}; "
                          "ein Programm hat eine Verbindung.\n")
