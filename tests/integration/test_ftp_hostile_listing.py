"""Recursive ftp:// retrieval against a scripted server whose listings are
hostile: a link planted to a directory outside the download tree followed
by entries under it, names with "..", "/", control characters and a
leading "-", and links an earlier run left in the local tree.  Nothing
may be written outside the tree the run was asked to fill.  The same
scripted server also shows listings real servers will not produce on
demand: a file the listing hides, and a VMS listing with block counts."""

import os
import socket
import threading

import pytest

from ftp_fixtures import local_tree

FAST = ["--waitretry=0", "--read-timeout=10", "--tries=1"]


def unix_line(kind, name, size=5, target=None):
    mode = {"-": "-rw-r--r--", "d": "drwxr-xr-x", "l": "lrwxrwxrwx"}[kind]
    text = "%s   1 ftp      ftp  %8d Jan 02  2020 %s" % (mode, size, name)
    if target is not None:
        text += " -> " + target
    return text.encode("latin-1") + b"\r\n"


class HostileFtp:
    """Serves LISTINGS (absolute directory -> listing bytes) and FILES
    (absolute path -> bytes) over passive connections, to at most
    `sessions` control connections one after another.  `self.commands`
    records every command."""

    def __init__(self, listings, files, sessions=4, syst=b"215 UNIX Type: L8"):
        self.syst = syst
        self.listings = listings
        self.files = files
        self.commands = []
        self.lsock = socket.socket()
        self.lsock.bind(("127.0.0.1", 0))
        self.lsock.listen(4)
        self.lsock.settimeout(15)
        self.port = self.lsock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, args=(sessions,), daemon=True)
        self.thread.start()

    def url(self, path="/"):
        return "ftp://127.0.0.1:%d%s" % (self.port, path)

    def _serve(self, sessions):
        for _ in range(sessions):
            try:
                conn, _ = self.lsock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(15)
                try:
                    self._session(conn)
                except OSError:
                    pass

    def _send_data(self, conn, passive, payload):
        if passive is None:
            conn.sendall(b"425 use PASV\r\n")
            return
        d, _ = passive.accept()
        conn.sendall(b"150 here\r\n")
        d.sendall(payload)
        d.close()
        passive.close()
        conn.sendall(b"226 done\r\n")

    def _session(self, conn):
        f = conn.makefile("rb")
        conn.sendall(b"220 hostile\r\n")
        cwd = "/"
        passive = None
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.rstrip(b"\r\n").decode("latin-1")
            self.commands.append(cmd)
            word, _, arg = cmd.partition(" ")
            word = word.upper()
            if word == "USER":
                conn.sendall(b"230 in\r\n")
            elif word == "SYST":
                conn.sendall(self.syst + b"\r\n")
            elif word == "PWD":
                conn.sendall(b'257 "/" is current\r\n')
            elif word == "TYPE":
                conn.sendall(b"200 ok\r\n")
            elif word == "CWD":
                cwd = arg if arg.startswith("/") else cwd.rstrip("/") + "/" + arg
                conn.sendall(b"250 ok\r\n")
            elif word == "SIZE":
                conn.sendall(b"550 no size\r\n")
            elif word == "EPSV":
                conn.sendall(b"500 no\r\n")
            elif word == "PASV":
                passive = socket.socket()
                passive.bind(("127.0.0.1", 0))
                passive.listen(1)
                passive.settimeout(15)
                p = passive.getsockname()[1]
                conn.sendall(b"227 Entering Passive Mode (127,0,0,1,%d,%d)\r\n" % (p >> 8, p & 255))
            elif word == "LIST":
                self._send_data(conn, passive, self.listings.get(cwd.rstrip("/") or "/", b""))
                passive = None
            elif word == "RETR":
                path = cwd.rstrip("/") + "/" + arg
                if path in self.files:
                    self._send_data(conn, passive, self.files[path])
                else:
                    if passive is not None:
                        passive.close()
                    conn.sendall(b"550 no such file\r\n")
                passive = None
            elif word == "QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"502 what\r\n")


def test_planted_link_to_outside_directory_is_never_written_through(tarva, tmp_path):
    outside = tmp_path / "outside"
    outside.mkdir()
    listing = b"".join([
        unix_line("l", "evil", target=str(outside)),
        unix_line("l", "up", target="../../outside"),
        unix_line("-", "evil/payload"),
        unix_line("d", "evil/sub"),
        unix_line("d", "up"),  # a later entry of the same name wins
        unix_line("-", "ok.txt"),
    ])
    srv = HostileFtp(
        listings={"/": listing, "/up": unix_line("-", "deep.txt"),
                  "/evil/sub": unix_line("-", "x")},
        files={"/evil/payload": b"PWNED", "/evil/sub/x": b"PWNED", "/ok.txt": b"fine\n",
               "/up/deep.txt": b"deep\n", "/evil": b"PWNED"})
    r = tarva(*FAST, "-r", "--retr-symlinks=off", "-nH", srv.url("/"))
    assert os.listdir(outside) == []
    got = local_tree(r.cwd)
    assert got == {"evil": "-> " + str(outside), "ok.txt": b"fine\n", "up": "dir",
                   "up/deep.txt": b"deep\n"}, r.output
    for name in ("evil/payload", "evil/sub"):
        assert "Rejecting '%s'." % name in r.stderr
    assert not any(c.startswith("RETR payload") or c == "CWD /evil/sub" for c in srv.commands)


def test_link_left_by_an_earlier_run_is_not_followed(tarva, tmp_path):
    # The local tree already holds "sub" as a link (an earlier listing
    # recreated it); now the server lists "sub" as a directory.
    outside = tmp_path / "outside"
    outside.mkdir()
    srv = HostileFtp(
        listings={"/": unix_line("d", "sub") + unix_line("-", "top.txt"),
                  "/sub": unix_line("-", "inner.txt")},
        files={"/sub/inner.txt": b"PWNED", "/top.txt": b"top\n"})
    (r_cwd := tarva.cwd).joinpath("sub").symlink_to(outside)
    r = tarva(*FAST, "-r", "-nH", "--no-remove-listing", srv.url("/"))
    assert os.listdir(outside) == [], r.output
    assert (r_cwd / "top.txt").read_bytes() == b"top\n"
    assert "refusing to write through the symbolic link 'sub'" in r.stderr
    # The directory is skipped, the rest of the run goes on, and the
    # failure shows in the exit status.
    assert r.returncode != 0
    assert not any(c.startswith("RETR inner") for c in srv.commands)


def test_hostile_names_stay_inside_the_directory(tarva, tmp_path):
    names = ["..", ".", "../escape", "/abs", "a/../../b", "dir/..", "-rf", "ctl\x01\x1bname",
             "cr\rname", "...", ".hidden"]
    listing = b"".join(unix_line("-", n) for n in names) + unix_line("d", "..")
    files = {"/" + n: ("data of %r" % n).encode() for n in names}
    files["/escape"] = files["/b"] = b"PWNED"
    srv = HostileFtp(listings={"/": listing}, files=files)
    work = tarva.cwd / "deep" / "er"
    work.mkdir(parents=True)
    r = tarva(*FAST, "-r", "-nH", srv.url("/"), cwd=work)
    got = local_tree(tmp_path)
    # Only the work directory's own entries; nothing beside or above it.
    assert {k for k in got if not k.startswith("work/deep/er/")} == \
        {"work", "work/deep", "work/deep/er", "home"}, got
    inside = local_tree(work)
    assert inside["-rf"] == b"data of '-rf'"
    assert inside["..."] == b"data of '...'"
    assert inside[".hidden"] == b"data of '.hidden'"
    # Control characters are escaped in the local name and in messages.
    assert inside["ctl%01%1Bname"] == b"data of 'ctl\\x01\\x1bname'"
    assert "\x1b" not in r.stderr
    assert set(inside) == {"-rf", "...", ".hidden", "ctl%01%1Bname"}, inside
    for n in ("../escape", "/abs", "a/../../b", "dir/..", "cr\\rname"):
        assert "Rejecting '%s'." % n in r.stderr, n
    assert not any("escape" in c or c.startswith("CWD /..") for c in srv.commands)


def test_index_page_replaces_a_planted_link(tarva, tmp_path):
    # An earlier run with --retr-symlinks=off recreated "index.html" as a
    # link to a file outside; the index page of the directory must not be
    # written through it.
    victim = tmp_path / "victim"
    victim.write_bytes(b"keep me")
    srv = HostileFtp(listings={"/": unix_line("-", "f.txt")}, files={}, sessions=1)
    (tarva.cwd / "index.html").symlink_to(victim)
    # -x -nH: the page takes the name as it is, not a fresh "index.html.1".
    r = tarva(*FAST, "-x", "-nH", srv.url("/"))
    assert r.returncode == 0, r.output
    assert victim.read_bytes() == b"keep me"
    page = tarva.cwd / "index.html"
    assert not page.is_symlink() and "f.txt" in page.read_text()


def test_timestamping_fetches_a_file_the_listing_does_not_show(tarva):
    srv = HostileFtp(listings={"/pub": unix_line("-", "other.txt")},
                     files={"/pub/hidden.txt": b"hidden\n"}, sessions=2)
    r = tarva(*FAST, "-N", srv.url("/pub/hidden.txt"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "hidden.txt").read_bytes() == b"hidden\n"
    words = [c.split()[0] for c in srv.commands if c[:4] in ("LIST", "RETR")]
    assert words == ["LIST", "RETR"]


VMS_LISTING = (b"\r\nDirectory DISK$USER:[PUB]\r\n\r\n"
               b"FOO.TXT;3   12/15   1-JAN-2014 10:00:00 [USER] (RWED,RWED,RE,)\r\n"
               b"\r\nTotal of 1 file, 12/15 blocks.\r\n")


@pytest.mark.parametrize("syst,listing,fetched", [
    # Block counts say nothing of the size in bytes: only the time counts.
    (b"215 VMS V5.5", VMS_LISTING, False),
    # A Unix listing's size is exact: a different size is always fetched.
    (b"215 UNIX Type: L8", unix_line("-", "FOO.TXT", size=6), True),
])
def test_timestamping_compares_sizes_only_where_they_mean_bytes(tarva, syst, listing, fetched):
    srv = HostileFtp(listings={"/": listing}, files={"/FOO.TXT": b"fresh\n"}, sessions=2,
                     syst=syst)
    local = tarva.cwd / "FOO.TXT"
    local.write_bytes(b"a local copy of another size")
    later = 1700000000  # 2023, after both listings' times
    os.utime(local, (later, later))
    r = tarva(*FAST, "-N", srv.url("/FOO.TXT"))
    assert r.returncode == 0, r.output
    assert any(c.startswith("RETR") for c in srv.commands) == fetched, srv.commands
    assert (local.read_bytes() == b"fresh\n") == fetched
