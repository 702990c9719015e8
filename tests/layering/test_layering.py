"""The include checker: the real tree passes, and each kind of wrong include
in a small tree of its own is caught with its file and line."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_includes.py")
SRC = os.path.normpath(os.path.join(HERE, "..", "..", "src"))


def run(root):
    r = subprocess.run([sys.executable, CHECKER, str(root)], capture_output=True, text=True)
    return r.returncode, r.stdout


def test_every_include_of_the_program_points_down():
    code, out = run(SRC)
    assert code == 0, out


def make_tree(tmp_path, files, floors="base\nmid other\ntop\n"):
    (tmp_path / "FLOORS").write_text(floors)
    for name, text in files.items():
        p = tmp_path / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return tmp_path


@pytest.mark.parametrize("files, expected", [
    # a file of a lower floor reaching up
    ({"base/a.h": "", "top/t.h": "", "base/a.cpp": '#include "base/a.h"\n#include "top/t.h"\n'},
     "base/a.cpp:2: includes top/t.h, a floor above base/"),
    # two folders of one floor
    ({"mid/m.h": "", "other/o.cpp": '#include "mid/m.h"\n'},
     "other/o.cpp:1: includes mid/m.h, beside other/ on the same floor"),
    # a folder nobody placed
    ({"stray/s.h": "", "top/t.cpp": '#include "stray/s.h"\n'},
     "stray/s.h: folder 'stray' is on no floor of FLOORS"),
    # a circle inside one folder
    ({"mid/a.h": '#include "mid/b.h"\n', "mid/b.h": '\n#include "mid/a.h"\n'},
     "mid/b.h:2: closes a circle of includes: mid/a.h -> mid/b.h -> mid/a.h"),
])
def test_wrong_includes_are_named_with_file_and_line(tmp_path, files, expected):
    code, out = run(make_tree(tmp_path, files))
    assert code == 1
    assert expected in out.splitlines(), out


def test_downward_and_own_folder_includes_pass(tmp_path):
    files = {"base/a.h": "", "mid/m.h": '#include "base/a.h"\n',
             "top/t.cpp": '#include "top/t.h"\n#include "mid/m.h"\n#include "base/a.h"\n#include <vector>\n',
             "top/t.h": ""}
    code, out = run(make_tree(tmp_path, files))
    assert code == 0, out
