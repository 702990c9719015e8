"""Listing-driven ftp:// retrieval against pyftpdlib and vsftpd trees:
recursion over nested directories, symbolic links (to files, to
directories, dangling, looping) fetched or recreated, the depth limit and
-I/-X, wildcards and --no-glob, time-stamping across two runs with files
changed in between, permissions, kept listings, and ftp links followed
from an HTML page.  Each run is checked file by file against the server
tree and request by request against what the server received."""

import os
import re
import stat
import time

import pytest

from conftest import Response
from ftp_fixtures import local_tree, make_file, pyftpd, vsftpd  # noqa: F401

FAST = ["--waitretry=0", "--read-timeout=10", "--tries=2"]
OLD = 1262304000  # 2010-01-01 00:00 UTC, as precise as a listing of an old file


def build_tree(root):
    """A small tree with every kind of entry the traversal meets."""
    files = {
        "top.txt": b"top\n",
        "a/one.txt": b"one" * 100,
        "a/two.dat": make_file(root / "a" / "two.dat", 40000, seed=3),
        "a/b/three.txt": b"three\n",
        "a/b/c/four.txt": b"four\n",
        "x/skip.txt": b"skip\n",
    }
    for rel, data in files.items():
        p = root / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(data)
    (root / "empty").mkdir()
    os.symlink("top.txt", root / "filelink")
    os.symlink("a/b", root / "dirlink")
    os.symlink("nowhere", root / "dangling")
    os.symlink(".", root / "a" / "loop")
    for rel in files:
        os.utime(root / rel, (OLD, OLD))
    return files


def retrs(commands):
    return sorted(c[5:] for c in commands if c.startswith("RETR "))


def test_recursive_mirror_recreates_links_on_one_connection(tarva, pyftpd):
    srv = pyftpd()
    files = build_tree(srv.root)
    r = tarva(*FAST, "-r", "-nH", "--retr-symlinks=off", srv.url("/"))
    assert r.returncode == 0, r.output
    expect = dict(files)
    expect.update({"a": "dir", "a/b": "dir", "a/b/c": "dir", "x": "dir", "empty": "dir",
                   "filelink": "-> top.txt", "dirlink": "-> a/b", "dangling": "-> nowhere",
                   "a/loop": "-> ."})
    assert local_tree(r.cwd) == expect
    # Times come from the listing; links are never descended into.
    assert os.stat(r.cwd / "a/b/c/four.txt").st_mtime == OLD
    assert [c for c in srv.commands if c.startswith("USER")] == ["USER anonymous"]
    cwds = [c for c in srv.commands if c.startswith("CWD")]
    assert cwds == ["CWD /a", "CWD /a/b", "CWD /a/b/c", "CWD /empty", "CWD /x"]
    assert retrs(srv.commands) == sorted(os.path.basename(k) for k in files)

    # A second run finds the links right and leaves them.
    r = tarva(*FAST, "-r", "-nH", "--retr-symlinks=off", srv.url("/"))
    assert r.returncode == 0, r.output
    assert "Already have correct symlink 'dirlink' -> 'a/b'" in r.stderr
    assert local_tree(r.cwd) == expect


def test_links_fetched_as_files_by_default(tarva, pyftpd):
    srv = pyftpd()
    files = build_tree(srv.root)
    (tarva.cwd / "filelink").write_bytes(b"stale")
    r = tarva(*FAST, "-r", "-nH", "-l", "1", srv.url("/"))
    got = local_tree(r.cwd)
    assert got["filelink"] == files["top.txt"]
    # The server refuses to send a directory or a dangling link: reported,
    # the other files still come, and the exit status tells.
    assert "No such file 'dangling'." in r.stderr
    assert "No such file 'dirlink'." in r.stderr
    assert r.returncode == 8, r.output
    assert got["top.txt"] == files["top.txt"]


@pytest.mark.parametrize("args,present,absent,message", [
    (["-l", "1"], ["top.txt"], ["a"], None),
    (["-l", "2"], ["top.txt", "a/one.txt", "x/skip.txt"], ["a/b"], None),
    (["-X", "/x,/a/b"], ["a/one.txt", "top.txt"], ["x", "a/b"],
     "Not descending to 'a/b' as it is excluded/not-included."),
    (["-I", "/a"], ["a/b/c/four.txt", "top.txt"], ["x", "empty"],
     "Not descending to 'x' as it is excluded/not-included."),
    (["-A", "*.txt"], ["a/b/c/four.txt", "top.txt"], ["a/two.dat"], "Rejecting 'two.dat'."),
])
def test_depth_and_directory_rules(tarva, pyftpd, args, present, absent, message):
    srv = pyftpd()
    build_tree(srv.root)
    r = tarva(*FAST, "-r", "-nH", "--retr-symlinks=off", *args, srv.url("/"))
    assert r.returncode == 0, r.output
    for p in present:
        assert (r.cwd / p).exists(), (p, r.output)
    for p in absent:
        assert not (r.cwd / p).exists(), (p, r.output)
    if message:
        assert message in r.stderr


def test_wildcards(tarva, pyftpd):
    srv = pyftpd()
    for n in ("a1.txt", "a2.txt", "b.txt", "a*b.txt"):
        (srv.root / "d" / n).parent.mkdir(exist_ok=True)
        (srv.root / "d" / n).write_bytes(n.encode())
    (srv.root / "d" / "adir.txt").mkdir()

    r = tarva(*FAST, srv.url("/d/a?.txt"))
    assert r.returncode == 0, r.output
    assert sorted(os.listdir(r.cwd)) == ["a1.txt", "a2.txt"]

    r = tarva(*FAST, srv.url("/d/a*"), cwd=tarva.cwd.parent / "home")
    assert "Skipping directory 'adir.txt'." in r.stderr
    assert sorted(os.listdir(r.cwd)) == ["a*b.txt", "a1.txt", "a2.txt"]

    srv.commands.clear()
    r = tarva(*FAST, srv.url("/d/z*"))
    assert r.returncode == 0, r.output
    assert "No matches on pattern 'z*'." in r.stderr
    assert retrs(srv.commands) == []

    # Taken literally: with --no-glob, or written as an escape.
    for args, url in ((["--no-glob"], "/d/a*b.txt"), ([], "/d/a%2Ab.txt")):
        srv.commands.clear()
        out = tarva.cwd / ("lit%d" % len(args))
        out.mkdir()
        r = tarva(*FAST, *args, srv.url(url), cwd=out)
        assert r.returncode == 0, r.output
        assert os.listdir(out) == ["a*b.txt"]
        assert not any(c.startswith("LIST") for c in srv.commands), (args, srv.commands)
        assert retrs(srv.commands) == ["a*b.txt"]


def test_timestamping_across_two_runs(tarva, pyftpd):
    srv = pyftpd()
    files = build_tree(srv.root)
    r = tarva(*FAST, "-r", "-nH", "-N", "--retr-symlinks=off", srv.url("/a/"))
    assert r.returncode == 0, r.output
    # Between the runs: one file grows, one is rewritten with its size
    # kept and a later time, one stays.
    (srv.root / "a/one.txt").write_bytes(b"one" * 101)
    os.utime(srv.root / "a/one.txt", (OLD, OLD))
    (srv.root / "a/b/three.txt").write_bytes(b"THREE\n")
    os.utime(srv.root / "a/b/three.txt", (OLD + 86400, OLD + 86400))
    srv.commands.clear()
    r = tarva(*FAST, "-r", "-nH", "-N", "--retr-symlinks=off", srv.url("/a/"))
    assert r.returncode == 0, r.output
    assert retrs(srv.commands) == ["one.txt", "three.txt"]
    assert "The sizes do not match (local 300) -- retrieving." in r.stderr
    assert "Remote file is newer than local file 'a/b/three.txt' -- retrieving." in r.stderr
    assert "Remote file no newer than local file 'a/two.dat' -- not retrieving." in r.stderr
    assert (r.cwd / "a/one.txt").read_bytes() == b"one" * 101
    assert (r.cwd / "a/b/three.txt").read_bytes() == b"THREE\n"
    assert (r.cwd / "a/two.dat").read_bytes() == files["a/two.dat"]
    assert os.stat(r.cwd / "a/b/three.txt").st_mtime == OLD + 86400


def test_timestamping_a_single_file_uses_the_listing(tarva, pyftpd):
    srv = pyftpd()
    build_tree(srv.root)
    r = tarva(*FAST, "-N", srv.url("/a/one.txt"))
    assert r.returncode == 0, r.output
    srv.commands.clear()
    r = tarva(*FAST, "-N", srv.url("/a/one.txt"))
    assert r.returncode == 0, r.output
    assert [c.split()[0] for c in srv.commands if c[:4] in ("LIST", "RETR")] == ["LIST"]
    assert os.listdir(r.cwd) == ["one.txt"]


def test_preserved_permissions_are_the_listings(tarva, pyftpd):
    # The umask does not narrow them (keeping them is the point of the
    # option); set-user-ID and the like never come across.
    srv = pyftpd()
    modes = {"private": 0o600, "tool": 0o755, "open": 0o777, "suid": 0o4755, "gw": 0o664}
    for n, m in modes.items():
        (srv.root / n).write_bytes(n.encode())
        os.chmod(srv.root / n, m)
    old = os.umask(0o022)
    try:
        r = tarva(*FAST, "--preserve-permissions", srv.url("/*"))
    finally:
        os.umask(old)
    assert r.returncode == 0, r.output
    got = {n: stat.S_IMODE(os.stat(r.cwd / n).st_mode) for n in modes}
    assert got == {"private": 0o600, "tool": 0o755, "open": 0o777, "suid": 0o755, "gw": 0o664}


def test_kept_listings_and_index_page(tarva, pyftpd):
    srv = pyftpd()
    build_tree(srv.root)
    r = tarva(*FAST, "-r", "-nH", "-l", "2", "--no-remove-listing", srv.url("/"))
    assert ".listing" in os.listdir(r.cwd / "a")
    assert "one.txt" in (r.cwd / "a/.listing").read_text()
    # Without recursion a directory URL becomes an index page and no
    # listing is left behind.
    out = tarva.cwd / "index"
    out.mkdir()
    r = tarva(*FAST, srv.url("/a/"), cwd=out)
    assert r.returncode == 0, r.output
    assert os.listdir(out) == ["index.html"]
    assert "one.txt" in (out / "index.html").read_text()


def test_follow_ftp_from_html(tarva, pyftpd, http_server):
    srv = pyftpd()
    build_tree(srv.root)
    page = ('<a href="%s">file</a> <a href="/local.txt">local</a>'
            % srv.url("/a/one.txt")).encode()
    http_server.route("/", Response(headers=[("Content-Type", "text/html")], body=page))
    http_server.route("/local.txt", Response(body=b"local"))
    r = tarva(*FAST, "-r", "-l", "1", http_server.url("/"))
    assert retrs(srv.commands) == []
    srv.commands.clear()
    out = tarva.cwd / "follow"
    out.mkdir()
    r = tarva(*FAST, "-r", "-l", "1", "--follow-ftp", "-nH", http_server.url("/"), cwd=out)
    assert r.returncode == 0, r.output
    assert retrs(srv.commands) == ["one.txt"]
    assert (out / "a/one.txt").read_bytes() == b"one" * 100


def vsftpd_log(srv):
    text = (srv.root.parent / "vsftpd.log").read_text(errors="replace")
    return re.findall(r'FTP command: Client "[^"]*", "([^"]*)"', text)


def test_vsftpd_mirror_and_second_run(tarva, vsftpd):
    srv = vsftpd(log_protocol=True)
    files = build_tree(srv.root)
    for d in ("a", "a/b", "a/b/c", "x", "empty"):
        os.chmod(srv.root / d, 0o755)
    r = tarva(*FAST, "-r", "-nH", "-N", "--retr-symlinks=off", srv.url("/"))
    assert r.returncode == 0, r.output
    got = local_tree(r.cwd)
    for rel, data in files.items():
        assert got[rel] == data, rel
    assert got["dirlink"] == "-> a/b" and got["dangling"] == "-> nowhere"
    assert got["a/loop"] == "-> ."
    log = vsftpd_log(srv)
    assert sum(c.startswith("USER") for c in log) == 1
    assert sorted(c[5:] for c in log if c.startswith("RETR")) == \
        sorted(os.path.basename(k) for k in files)

    (srv.root / "a/b/three.txt").write_bytes(b"changed!\n")
    n = len(log)
    r = tarva(*FAST, "-r", "-nH", "-N", "--retr-symlinks=off", srv.url("/"))
    assert r.returncode == 0, r.output
    assert [c for c in vsftpd_log(srv)[n:] if c.startswith("RETR")] == ["RETR three.txt"]
    assert (r.cwd / "a/b/three.txt").read_bytes() == b"changed!\n"


def test_quota_stops_the_traversal(tarva, pyftpd):
    srv = pyftpd()
    for i in range(6):
        make_file(srv.root / "q" / ("f%d.bin" % i), 3000, seed=i)
    r = tarva(*FAST, "-r", "-nH", "-Q", "5000", srv.url("/q/"))
    # Two files pass the quota; the third is never asked for.
    assert retrs(srv.commands) == ["f0.bin", "f1.bin"], r.output
    assert sorted(os.listdir(r.cwd / "q")) == ["f0.bin", "f1.bin"]


def test_recursion_through_an_ftp_proxy(tarva, pyftpd):
    # An ftp:// proxy logs in as user@host and the traversal runs over it;
    # only an HTTP proxy turns the tree into pages.
    proxy = pyftpd()
    files = build_tree(proxy.root)
    r = tarva(*FAST, "-r", "-nH", "--retr-symlinks=off", "ftp://ftp.example/a/",
              env={"ftp_proxy": "ftp://127.0.0.1:%d/" % proxy.port})
    assert r.returncode == 0, r.output
    assert "USER anonymous@ftp.example" in proxy.commands
    for rel in ("a/one.txt", "a/two.dat", "a/b/three.txt", "a/b/c/four.txt"):
        assert (r.cwd / rel).read_bytes() == files[rel], rel
