"""Only start-up writes the options record: the checker passes the real tree
and names each way around the const `opt` in a small tree of its own; and
an assignment through `opt` outside start-up does not compile at all."""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check_options_writers.py")
SRC = os.path.normpath(os.path.join(HERE, "..", "..", "src"))


def run(root):
    r = subprocess.run([sys.executable, CHECKER, str(root)], capture_output=True, text=True)
    return r.returncode, r.stdout


def make_tree(tmp_path, files):
    for name, text in files.items():
        p = tmp_path / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return tmp_path


def test_the_program_writes_options_only_at_start_up():
    code, out = run(SRC)
    assert code == 0, out


@pytest.mark.parametrize("files, expected", [
    ({"retr/r.cpp": '#include "core/options_write.h"\n'},
     "retr/r.cpp:1: includes core/options_write.h outside driver/ and core/"),
    ({"log/p.cpp": '// x\nextern options options_record;\n'},
     "log/p.cpp:2: names options_record outside driver/ and core/"),
    ({"recur/q.cpp": '#define TARVA_OPTIONS_WRITABLE\n#include "core/options.h"\n'},
     "recur/q.cpp:1: names TARVA_OPTIONS_WRITABLE"),
    ({"driver/d.cpp": '#define TARVA_OPTIONS_WRITABLE\n'},
     "driver/d.cpp:1: names TARVA_OPTIONS_WRITABLE"),
])
def test_ways_around_the_const_record_are_named(tmp_path, files, expected):
    code, out = run(make_tree(tmp_path, files))
    assert code == 1
    assert expected in out.splitlines(), out


def test_start_up_may_write(tmp_path):
    files = {"driver/init.cpp": '#include "core/options_write.h"\nvoid f() { options_record.verbose = 1; }\n',
             "core/options.cpp": '#include "core/options_write.h"\noptions options_record;\n'}
    code, out = run(make_tree(tmp_path, files))
    assert code == 0, out


COMPILER = os.environ.get("CXX") or shutil.which("g++") or shutil.which("c++")


def compiles(tmp_path, text, *defines):
    src = tmp_path / "probe.cpp"
    src.write_text('#include "core/options.h"\n' + text)
    include = os.environ.get("TARVA_GENERATED_INCLUDE")
    cmd = [COMPILER, "-std=c++20", "-fsyntax-only", "-I", SRC, str(src)]
    if include:
        cmd[3:3] = ["-I", include]
    cmd += [f"-D{d}" for d in defines]
    r = subprocess.run(cmd, capture_output=True, text=True)
    return r.returncode == 0, r.stderr


@pytest.mark.skipif(not COMPILER, reason="no C++ compiler")
@pytest.mark.parametrize("statement", [
    "void f() { opt.verbose = 1; }",
    "void f() { opt.method.reset(); }",
    "void f() { opt.noproxy.push_back(\"x\"); }",
    "void f(const char *b) { opt.base = b; }",
])
def test_an_assignment_through_opt_does_not_compile(tmp_path, statement):
    ok, err = compiles(tmp_path, statement)
    assert not ok
    assert "read-only" in err or "const" in err, err
    # The same statement with the tests' switch compiles: the probe itself is sound.
    ok, err = compiles(tmp_path, statement, "TARVA_OPTIONS_WRITABLE")
    assert ok, err
