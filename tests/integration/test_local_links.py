"""Local files and symbolic links planted below the download directory,
for HTTP (against nginx) and FTP (against pyftpdlib) alike: a link standing
where a directory of the local name belongs is refused with one message and
one exit status, whatever the options (-r, -N, -c, --backups, --unlink, -k,
-K), and nothing behind the link is written, removed or renamed.  Also the
download directory of -P, made when it does not exist yet."""

import os
import time

import pytest

from ftp_fixtures import pyftpd  # noqa: F401  (fixture)

FAST = ["--waitretry=0", "--read-timeout=10", "--tries=1"]
PAGE = b'<html><body><a href="g.txt">g</a></body></html>\n'
REFUSED = "refusing to write through the symbolic link 'sub'"


@pytest.fixture
def peers(nginx, pyftpd):
    """Both servers with one tree: sub/f.txt, sub/g.txt and sub/page.html."""
    n = nginx()
    f = pyftpd()
    for root in (n.root, f.root):
        (root / "sub").mkdir(exist_ok=True)
        (root / "sub" / "f.txt").write_bytes(b"new content\n")
        (root / "sub" / "g.txt").write_bytes(b"gee\n")
        (root / "sub" / "page.html").write_bytes(PAGE)
    return {"http": n, "ftp": f}


def plant(cwd, tmp_path):
    """CWD/sub is a link to a directory outside holding an old f.txt."""
    outside = tmp_path / "outside"
    outside.mkdir()
    victim = outside / "f.txt"
    victim.write_bytes(b"victim")
    old = time.time() - 86400 * 365
    os.utime(victim, (old, old))
    (cwd / "sub").symlink_to(outside)
    return outside


def snapshot(d):
    return {p.name: p.read_bytes() for p in sorted(d.iterdir())}


@pytest.mark.parametrize("proto", ["http", "ftp"])
@pytest.mark.parametrize("opts,path", [
    (["-x", "-nH"], "/sub/f.txt"),
    (["-x", "-nH", "-N"], "/sub/f.txt"),
    (["-x", "-nH", "-c"], "/sub/f.txt"),
    (["-x", "-nH", "--backups=2"], "/sub/f.txt"),
    (["-x", "-nH", "--unlink"], "/sub/f.txt"),
    (["-r", "-l1", "-nH", "-k", "-K"], "/sub/page.html"),
], ids=["plain", "N", "c", "backups", "unlink", "r-k-K"])
def test_a_planted_directory_link_is_refused(tarva, tmp_path, peers, proto, opts, path):
    if proto == "ftp" and "-r" in opts:
        path = "/sub/"  # an FTP tree is recursed by its listing
    outside = plant(tarva.cwd, tmp_path)
    before = snapshot(outside)
    r = tarva(*FAST, *opts, peers[proto].url(path))
    assert REFUSED in r.stderr, r.output
    assert r.returncode == 3, r.output
    # Nothing behind the link was written, removed or rotated.
    assert snapshot(outside) == before
    assert (tarva.cwd / "sub").is_symlink()


def test_http_and_ftp_refuse_with_the_same_line(tarva, tmp_path, peers):
    plant(tarva.cwd, tmp_path)
    lines = {}
    for proto, srv in peers.items():
        r = tarva(*FAST, "-x", "-nH", srv.url("/sub/f.txt"))
        lines[proto] = [ln for ln in r.stderr.splitlines() if REFUSED in ln]
        assert r.returncode == 3, r.output
    assert lines["http"] == lines["ftp"] == ["sub/f.txt: %s." % REFUSED]


def test_a_planted_link_as_the_file_itself_is_never_written_through(tarva, tmp_path, peers):
    # FTP replaces such a link by the file; HTTP refuses it.  Either way
    # the file it points at keeps its content, even under -c, which would
    # append to it.
    victim = tmp_path / "victim"
    victim.write_bytes(b"victim")
    for proto, srv in peers.items():
        (tarva.cwd / "f.txt").symlink_to(victim)
        r = tarva(*FAST, "-c", srv.url("/sub/f.txt"))
        assert victim.read_bytes() == b"victim", (proto, r.output)
        (tarva.cwd / "f.txt").unlink()


@pytest.mark.parametrize("proto", ["http", "ftp"])
@pytest.mark.parametrize("opts", [["-P", "newdir/"], ["-P", "new/deeper"], ["-P", "newdir", "-x"]])
def test_the_download_directory_is_made_when_missing(tarva, peers, proto, opts):
    r = tarva(*FAST, *opts, peers[proto].url("/sub/f.txt"))
    assert r.returncode == 0, r.output
    found = [p for p in tarva.cwd.rglob("f.txt")]
    assert len(found) == 1 and found[0].read_bytes() == b"new content\n", r.output
    assert str(found[0].relative_to(tarva.cwd)).startswith(opts[1].rstrip("/") + "/")


def test_the_download_directory_itself_may_be_a_link(tarva, tmp_path, peers):
    real = tmp_path / "real"
    real.mkdir()
    (tarva.cwd / "dl").symlink_to(real)
    for proto, srv in peers.items():
        r = tarva(*FAST, "-P", "dl", "-x", "-nH", srv.url("/sub/g.txt"))
        assert r.returncode == 0, (proto, r.output)
        assert (real / "sub" / "g.txt").read_bytes() == b"gee\n"
        (real / "sub" / "g.txt").unlink()
