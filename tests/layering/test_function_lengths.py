"""The length check: the real tree passes; a function over its folder's limit
is named with its file, line and length, whatever the shape of its signature."""
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_function_lengths.py")
SRC = os.path.normpath(os.path.join(HERE, "..", "..", "src"))


def run(root):
    r = subprocess.run([sys.executable, CHECKER, str(root)], capture_output=True, text=True)
    return r.returncode, r.stdout


def body(n):
    return "".join("  x();\n" for _ in range(n))


def test_the_program_keeps_its_functions_short():
    code, out = run(SRC)
    assert code == 0, out


@pytest.mark.parametrize("folder, text, expected", [
    # one-line signature, one line over the limit of 100
    ("retr", "// a\nint f() {\n" + body(99) + "}\n", "retr/a.cpp:2: 101 lines, over 100: int f() {"),
    # a signature over two lines counts from its first line
    ("recur", "void g(int a,\n       int b) {\n" + body(98) + "}\n",
     "recur/a.cpp:1: 101 lines, over 100: void g(int a,"),
    # inside an unnamed namespace, after a struct
    ("log", "namespace {\nstruct s {\n  int a;\n};\nvoid h() {\n" + body(119) + "}\n}\n",
     "log/a.cpp:5: 121 lines, over 120: void h() {"),
    # the protocol folders are held at 100 too
    ("http", "int f() {\n" + body(99) + "}\n", "http/a.cpp:1: 101 lines, over 100: int f() {"),
    ("ftp", "int f() {\n" + body(99) + "}\n", "ftp/a.cpp:1: 101 lines, over 100: int f() {"),
    ("transfer", "int f() {\n" + body(99) + "}\n",
     "transfer/a.cpp:1: 101 lines, over 100: int f() {"),
    # a folder the checker has never heard of gets the default of 120
    ("newfolder", "int f() {\n" + body(119) + "}\n",
     "newfolder/a.cpp:1: 121 lines, over 120: int f() {"),
])
def test_a_long_function_is_named(tmp_path, folder, text, expected):
    (tmp_path / folder).mkdir()
    (tmp_path / folder / "a.cpp").write_text(text)
    code, out = run(tmp_path)
    assert code == 1
    assert out.splitlines() == [expected], out


def test_functions_at_the_limit_pass(tmp_path):
    for folder, text in [("retr", "int f() {\n" + body(98) + "}\n"),
                         ("log", "int f() {\n" + body(118) + "}\n"),
                         ("http", "int f() {\n" + body(98) + "}\n"),
                         ("newfolder", "int f() {\n" + body(118) + "}\n")]:
        (tmp_path / folder).mkdir()
        (tmp_path / folder / "a.cpp").write_text(text)
    code, out = run(tmp_path)
    assert code == 0, out
