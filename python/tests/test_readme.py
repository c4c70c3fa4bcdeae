"""The capture example of docs/python.md, taken from the page's text and run as it stands against
the virtual board."""

import re
from pathlib import Path

import veltra
from conftest import run_python

PAGE = Path(__file__).resolve().parents[2] / "docs" / "python.md"


def test_python_page_example_captures_writes_reads_and_prints(start_sim, tmp_path, monkeypatch):
    text = PAGE.read_text()
    code = re.search(r"<!-- example: kennlinien.py -->\n```python\n(.*?)```\n",
                     text, re.S).group(1)
    sim = start_sim()
    monkeypatch.chdir(tmp_path)
    run = run_python(code, sim.device, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stderr.startswith("[Veltra] Verwende Adapter: ")  # the driver's lines stay apart
    rows = run.stdout.splitlines()
    assert len(rows) == 10, run.stdout
    assert rows[0].split() == ["U_{GS}", "[mV]", "Punkte", "U_{DS}", "max", "[V]", "I_D", "max", "[mA]"]
    # Each curve's label is its gate code in mV at 5 V full scale, within one code step.
    labels = [float(row.split()[0]) for row in rows[1:]]
    for label, code in zip(labels, range(440, 620, 20)):
        assert abs(label - code * 5000 / 1023) <= 5000 / 1023, (label, code)
    assert all(int(row.split()[1]) == 1024 for row in rows[1:])
    currents = [float(row.split()[3]) for row in rows[1:]]
    assert currents == sorted(currents) and currents[-1] > currents[0]  # more gate, more current
    m = veltra.read(str(tmp_path / "kennlinien.zmf"))
    assert len(m.curves) == 9
    sim.stop()
    assert sim.log()[-1].startswith("state: digital 0 0, analog 0 0")  # outputs off at the end
