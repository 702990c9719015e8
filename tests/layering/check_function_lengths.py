#!/usr/bin/env python3
"""Checks that the functions of every folder stay short enough to read at once.

Each function definition that starts at the left margin (the house style:
namespaces are not indented) is measured from the first line of its
signature to its closing brace at the left margin.  A function longer than
its folder's limit is an error naming the file, the line and the length.
Exit status 0 when all is well, 1 otherwise.
"""
import os
import re
import sys

# The protocol and retrieval folders are held tighter; every other folder
# of the source tree gets the default.
LIMITS = {"http": 100, "ftp": 100, "transfer": 100, "retr": 100, "recur": 100}
DEFAULT_LIMIT = 120
NOT_A_FUNCTION = re.compile(r"(namespace|struct|class|enum|union|extern)\b")


def functions(text):
    """(first line, length, signature line) of each function in TEXT."""
    lines = text.split("\n")
    signature = None  # first line of a signature still open
    body = None       # first line of the function whose body is open
    for i, line in enumerate(lines):
        stripped = line.rstrip()
        if body is not None:
            if line.startswith("}"):
                yield body + 1, i - body + 1, lines[body].strip()
                body = None
            continue
        at_margin = bool(line) and not line[0].isspace()
        if at_margin:
            signature = None
            if line.startswith(("//", "#")) or NOT_A_FUNCTION.match(line) or \
                    "=" in line.split("(")[0]:
                continue
            signature = i
        if signature is None:
            continue
        if stripped.endswith("{"):
            body, signature = signature, None
        elif stripped.endswith((";", "}")):
            signature = None


def problems(root):
    for folder in sorted(os.listdir(root)):
        path = os.path.join(root, folder)
        if not os.path.isdir(path):
            continue
        limit = LIMITS.get(folder, DEFAULT_LIMIT)
        for name in sorted(os.listdir(path)):
            if not name.endswith(".cpp"):
                continue
            with open(os.path.join(path, name), encoding="utf-8") as f:
                for line, length, signature in functions(f.read()):
                    if length > limit:
                        yield (f"{folder}/{name}:{line}: {length} lines, over {limit}: "
                               f"{signature}")


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    found = list(problems(root))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
