#!/usr/bin/env python3
"""Holds the includes of every room against CONTRIBUTING.md's table of rooms: a file of a room
includes only headers of its own room and of the rooms its row names under "May use", and the
rooms' includes form no circle. Exits 1 naming every include that breaks a rule, 0 otherwise."""
import collections
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
root = os.path.abspath(root)
rules_text = open(os.path.join(root, "CONTRIBUTING.md"), encoding="utf-8").read()

# Rows of the table "| Folder | What | May use |": the rooms in backticks in the first column,
# the rooms they may use in backticks in the third. Rows without a source room (tests, docs) are
# anything goes and stay out.
allowed = {}
for line in rules_text.splitlines():
    cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
    if len(cells) != 3 or cells[0] in ("Folder", "---"):
        continue
    sources = [name.rstrip("/") for name in re.findall(r"`([^`]+)`", cells[0])]
    uses = {name.rstrip("/") for name in re.findall(r"`([^`]+)`", cells[2])}
    for room in sources:
        if "<" in room or not os.path.exists(os.path.join(root, room)):
            continue
        allowed[room] = uses
if not allowed:
    sys.exit("include_rules: CONTRIBUTING.md has no table of rooms")


def room_of(path):
    """The most specific room that holds path ("driver/main.cpp" before "driver")."""
    best = None
    for room in allowed:
        if path == room or path.startswith(room + "/"):
            if best is None or len(room) > len(best):
                best = room
    return best


sources = []
for folder, dirs, names in os.walk(root):
    rel = os.path.relpath(folder, root)
    dirs[:] = [d for d in dirs if not d.startswith(("build", ".")) and not (rel == "." and d in ("tests", "bench", "fuzz"))]
    for name in names:
        if name.endswith((".h", ".cpp")):
            sources.append(os.path.normpath(os.path.join(rel, name)))
by_name = collections.defaultdict(list)
for path in sources:
    by_name[os.path.basename(path)].append(path)

faults = []
uses = collections.defaultdict(set)
for path in sources:
    room = room_of(path)
    if room is None:
        faults.append(f"{path}: in no room of CONTRIBUTING.md's table")
        continue
    text = open(os.path.join(root, path), encoding="utf-8", errors="replace").read()
    for match in re.finditer(r'^\s*#\s*include\s+"([^"]+)"', text, re.MULTILINE):
        name = os.path.basename(match.group(1))
        here = os.path.join(os.path.dirname(path), match.group(1))
        targets = [here] if os.path.normpath(here) in sources else by_name.get(name, [])
        if not targets:
            continue  # a header of another library (ngspice, GSL, ...)
        rooms = {room_of(os.path.normpath(target)) for target in targets}
        if len(rooms) > 1:
            faults.append(f"{path}: \"{match.group(1)}\" is ambiguous: {sorted(rooms)}")
            continue
        target = rooms.pop()
        if target == room:
            continue
        uses[room].add(target)
        if target not in allowed[room]:
            faults.append(f"{path}: includes \"{match.group(1)}\" of {target}/, which {room}/ may not use")


# A circle between rooms, found by a depth-first walk over the includes actually written.
def circle():
    state = {}
    trail = []

    def visit(room):
        state[room] = "open"
        trail.append(room)
        for target in sorted(uses[room]):
            if state.get(target) == "open":
                return trail[trail.index(target):] + [target]
            if target not in state:
                found = visit(target)
                if found:
                    return found
        trail.pop()
        state[room] = "done"
        return None

    for room in sorted(uses):
        if room not in state:
            found = visit(room)
            if found:
                return found
    return None


loop = circle()
if loop:
    faults.append("circle between rooms: " + " -> ".join(loop))
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
