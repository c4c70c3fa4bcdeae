"""The README's example "From Python", run as it stands against the virtual board."""

import re
from pathlib import Path

import veltra
from conftest import run_python

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_example_captures_writes_reads_and_prints(start_sim, tmp_path, monkeypatch):
    text = README.read_text()
    code = re.search(r"```python\n(.*?)```", text[text.index("## From Python"):], re.S).group(1)
    sim = start_sim()
    monkeypatch.chdir(tmp_path)
    run = run_python(code, sim.device, timeout=120)
    assert run.returncode == 0, run.stderr
    rows = run.stdout.splitlines()[-10:]
    assert rows[0].split() == ["U_{GS}", "[V]", "Punkte", "U_{DS}", "max", "[V]", "I_D", "max", "[mA]"]
    assert [int(row.split()[0]) for row in rows[1:]] == list(range(440, 620, 20))
    assert all(int(row.split()[1]) == 1024 for row in rows[1:])
    currents = [float(row.split()[3]) for row in rows[1:]]
    assert currents == sorted(currents) and currents[-1] > currents[0]  # more gate, more current
    m = veltra.read(str(tmp_path / "kennlinien.zmf"))
    assert len(m.curves) == 9
