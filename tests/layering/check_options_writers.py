#!/usr/bin/env python3
"""Checks that only start-up writes the options record.

Everywhere else `opt` is a const reference, so an assignment does not
compile; what is left to check is the way around it.  Under a source tree,
only files of driver/ and core/ may include "core/options_write.h" or name
the writable instance `options_record`, and no file but the two option
headers may name the TARVA_OPTIONS_WRITABLE switch (the unit tests set it
from the build).  Each error names the file and line.  Exit status 0 when
all is well, 1 otherwise.
"""
import os
import re
import sys

WRITERS = ("driver", "core")
HEADERS = ("core/options.h", "core/options_write.h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"core/options_write\.h"')
RECORD = re.compile(r'\boptions_record\b')
SWITCH = re.compile(r'\bTARVA_OPTIONS_WRITABLE\b')


def problems(root):
    for folder, _, names in os.walk(root):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp", ".in")):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            writer = rel.split("/", 1)[0] in WRITERS
            with open(path, encoding="utf-8", errors="replace") as f:
                for no, line in enumerate(f, 1):
                    if not writer and INCLUDE.match(line):
                        yield f"{rel}:{no}: includes core/options_write.h outside driver/ and core/"
                    elif not writer and RECORD.search(line):
                        yield f"{rel}:{no}: names options_record outside driver/ and core/"
                    if rel not in HEADERS and SWITCH.search(line):
                        yield f"{rel}:{no}: names TARVA_OPTIONS_WRITABLE"


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "src")
    found = list(problems(root))
    for p in found:
        print(p)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
