#!/usr/bin/env python3
"""The include check itself, on small trees made here: a permitted include passes, one the
table does not allow and a circle between rooms are named, and a file in no room is one too."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_rules.py")
TABLE = """| Folder | What | May use |
|---|---|---|
| `low/` | below | C++ only |
| `high/` | above | `low/` |
| `side/` | beside | `high/` |
"""


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as root:
        with open(os.path.join(root, "CONTRIBUTING.md"), "w") as out:
            out.write(table)
        for room in ("low", "high", "side"):
            os.mkdir(os.path.join(root, room))
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return done.returncode, done.stdout


cases = [
    ("permitted", {"low/a.h": "", "high/b.cpp": '#include "a.h"\n#include <vector>\n'}, 0, ""),
    ("forbidden", {"low/a.cpp": '#include "b.h"\n', "high/b.h": ""}, 1,
     'low/a.cpp: includes "b.h" of high/, which low/ may not use\n'),
    ("circle", {"high/b.h": '#include "c.h"\n', "side/c.h": '#include "b.h"\n'}, 1,
     'high/b.h: includes "c.h" of side/, which high/ may not use\ncircle between rooms: high -> side -> high\n'),
    ("unlisted", {"other/x.cpp": ""}, 1, "other/x.cpp: in no room of CONTRIBUTING.md's table\n"),
]
failed = False
for name, files, status, output in cases:
    got = run(files)
    if got != (status, output):
        print(f"{name}: expected {(status, output)!r}, got {got!r}")
        failed = True
sys.exit(1 if failed else 0)
