#!/usr/bin/env python3
"""Checks that every #include "..." under a source tree points down.

The floors are read from FLOORS at the top of the tree: one line a floor,
bottom to top, naming the folders that stand on it.  A file may include
files of its own folder and of folders on lower floors.  Including a folder
of a higher floor, another folder of the same floor, or a folder the floor
list does not name is an error, and so is a circle of includes between
files.  Each error names the file and line.  Exit status 0 when all is well,
1 otherwise.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_floors(path):
    floors = {}
    level = 0
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            for folder in words:
                floors[folder] = level
            level += 1
    return floors


def source_files(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".h.in")):
                yield os.path.join(folder, name)


def check(root):
    floors = read_floors(os.path.join(root, "FLOORS"))
    errors = []
    graph = {}
    for path in source_files(root):
        rel = os.path.relpath(path, root)
        parts = rel.split(os.sep)
        if len(parts) != 2:
            errors.append(f"{rel}: files belong in a folder of their own floor")
            continue
        own = parts[0]
        if own not in floors:
            errors.append(f"{rel}: folder {own!r} is on no floor of FLOORS")
            continue
        graph.setdefault(rel, [])
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                where = f"{rel}:{number}"
                if "/" not in target:
                    # Generated headers live outside the tree; a bare name
                    # in src/ would hide which floor it comes from.
                    if not os.path.exists(os.path.join(root, own, target)):
                        continue
                    target = f"{own}/{target}"
                folder = target.split("/", 1)[0]
                if folder not in floors:
                    errors.append(f"{where}: includes {target}, whose folder is on no floor")
                    continue
                if folder != own:
                    if floors[folder] > floors[own]:
                        errors.append(f"{where}: includes {target}, a floor above {own}/")
                    elif floors[folder] == floors[own]:
                        errors.append(f"{where}: includes {target}, beside {own}/ on the same floor")
                graph[rel].append((target, where))
    errors.extend(find_circles(graph))
    return errors


def find_circles(graph):
    errors = []
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for target, where in graph.get(node, []):
            if state.get(target) == "open":
                ring = stack[stack.index(target):] + [target]
                errors.append(f"{where}: closes a circle of includes: {' -> '.join(ring)}")
            elif target not in state:
                visit(target)
        stack.pop()
        state[node] = "done"

    for node in sorted(graph):
        if node not in state:
            visit(node)
    return errors


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    errors = check(root)
    for e in errors:
        print(e)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
