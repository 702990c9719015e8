"""ftp:// retrieval against pyftpdlib servers started on loopback: logins,
passive and active mode over IPv4 and IPv6, resumption, retries after
dropped data connections, faults, the index page and the FTP proxy."""

import re
import subprocess
import socket
import threading

import pytest

from ftp_fixtures import make_file, pyftpd  # noqa: F401

FAST = ["--waitretry=0", "--read-timeout=10"]


def test_anonymous_passive_download_is_byte_identical(tarva, pyftpd):
    srv = pyftpd()
    data = make_file(srv.root / "pub" / "data.bin", 300000)
    r = tarva(*FAST, srv.url("/pub/data.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "data.bin").read_bytes() == data
    assert "==> PASV ... done." in r.stderr
    assert "'data.bin' saved [300000]" in r.stderr
    assert "USER anonymous" in srv.commands
    assert "TYPE I" in srv.commands
    assert "CWD /pub" in srv.commands


@pytest.mark.parametrize("host,passive,command", [
    ("127.0.0.1", False, "PORT"),
    ("::1", True, "EPSV"),
    ("::1", False, "EPRT"),
])
def test_data_connection_modes(tarva, pyftpd, host, passive, command):
    srv = pyftpd(host=host)
    data = make_file(srv.root / "f.bin", 70000, seed=2)
    args = [] if passive else ["--no-passive-ftp"]
    r = tarva(*FAST, *args, srv.url("/f.bin", userinfo="u:pw@"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f.bin").read_bytes() == data
    assert any(c.startswith(command) for c in srv.commands), srv.commands
    assert "USER u" in srv.commands


def test_passive_refused_falls_back_to_active(tarva, pyftpd):
    srv = pyftpd(refuse_pasv=True)
    data = make_file(srv.root / "f.bin", 5000)
    r = tarva(*FAST, srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "Cannot initiate PASV transfer." in r.stderr
    assert (r.cwd / "f.bin").read_bytes() == data
    assert [c.split()[0] for c in srv.commands if c[:4] in ("PASV", "PORT")] == ["PASV", "PORT"]


def test_passive_reply_naming_another_host_is_not_followed(tarva, pyftpd):
    # The reply names 10.1.2.3; only the server's own address may be used.
    srv = pyftpd(masquerade="10.1.2.3")
    data = make_file(srv.root / "f.bin", 4000)
    r = tarva(*FAST, "-d", "--tries=1", srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f.bin").read_bytes() == data
    assert "names 10.1.2.3" in r.stderr
    assert "trying to connect to 127.0.0.1 port" in r.stderr


def test_dropped_data_connections_are_resumed(tarva, pyftpd):
    srv = pyftpd(drops=5, drop_after=40000)
    data = make_file(srv.root / "big.bin", 230000, seed=3)
    r = tarva(*FAST, srv.url("/big.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "big.bin").read_bytes() == data
    rests = [c for c in srv.commands if c.startswith("REST")]
    assert len(rests) == 5, srv.commands  # five resumptions, growing offsets
    offsets = [int(c.split()[1]) for c in rests]
    assert offsets == sorted(offsets) and offsets[0] > 0
    assert "(try: 6)" in r.stderr and "(try: 7)" not in r.stderr


def test_continue_resumes_a_partial_file(tarva, pyftpd):
    srv = pyftpd()
    data = make_file(srv.root / "f.bin", 100000, seed=4)
    (tarva.cwd / "f.bin").write_bytes(data[:12345])
    r = tarva(*FAST, "-c", srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "REST 12345" in srv.commands
    assert (r.cwd / "f.bin").read_bytes() == data


def test_refused_rest_restarts_and_skips_what_is_there(tarva, pyftpd):
    srv = pyftpd(refuse_rest=True)
    data = make_file(srv.root / "f.bin", 5000, seed=5)
    (tarva.cwd / "f.bin").write_bytes(data[:1000])
    r = tarva(*FAST, "-c", srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "REST failed, starting from scratch." in r.stderr
    assert (r.cwd / "f.bin").read_bytes() == data


def test_complete_file_is_not_fetched_again(tarva, pyftpd):
    srv = pyftpd()
    data = make_file(srv.root / "f.bin", 3000)
    (tarva.cwd / "f.bin").write_bytes(data)
    r = tarva(*FAST, "-c", srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "File has already been retrieved." in r.stderr
    assert not any(c.startswith("RETR") for c in srv.commands)


@pytest.mark.parametrize("path,userinfo,message,status", [
    ("/f.bin", "u:wrong@", "Login incorrect.", 6),
    ("/missing.bin", "", "No such file ‘missing.bin’.", 8),
    ("/nodir/f.bin", "", "No such directory ‘nodir’.", 8),
])
def test_failures_are_reported_without_retrying(tarva, pyftpd, path, userinfo, message, status):
    srv = pyftpd()
    make_file(srv.root / "f.bin", 10)
    r = tarva(*FAST, "--tries=5", srv.url(path, userinfo=userinfo),
              env={"LC_ALL": "C.UTF-8"})
    assert r.returncode == status
    assert message in r.stderr, r.stderr
    assert "(try:" not in r.stderr
    assert not (r.cwd / path.rsplit("/", 1)[1]).exists()


def test_password_never_shown(tarva, pyftpd):
    srv = pyftpd()
    make_file(srv.root / "f.bin", 10)
    for flag in ("-d", "-S"):
        r = tarva(*FAST, flag, "-O", "out", srv.url("/f.bin", userinfo="u:pw@"))
        assert r.returncode == 0, r.output
        assert "PASS Ytnkfz Tlgtj!" in r.stderr
        assert ":pw@" not in r.stderr and "PASS pw" not in r.stderr
    # -S shows the replies instead of the progress lines.
    assert "==> " not in r.stderr
    assert "230 Login successful." in r.stderr


def test_netrc_supplies_the_login(tarva, pyftpd):
    srv = pyftpd()
    data = make_file(srv.root / "f.bin", 100)
    (tarva.home / ".netrc").write_text("machine 127.0.0.1 login u password pw\n")
    r = tarva(*FAST, srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "USER u" in srv.commands
    assert (r.cwd / "f.bin").read_bytes() == data


def test_directory_url_gives_an_index_page(tarva, pyftpd):
    srv = pyftpd()
    make_file(srv.root / "pub" / "a b.txt", 5)
    make_file(srv.root / "pub" / "sub" / "x", 1)
    r = tarva(*FAST, "--no-remove-listing", srv.url("/pub/"))
    assert r.returncode == 0, r.output
    page = (r.cwd / "index.html").read_text()
    assert "Index of /pub on 127.0.0.1:%d" % srv.port in page
    assert 'href="ftp://127.0.0.1:%d/pub/a%%20b.txt">a&#32;b.txt</a>  (5 bytes)' % srv.port in page
    assert 'href="ftp://127.0.0.1:%d/pub/sub/">sub/</a>' % srv.port in page
    listing = (r.cwd / ".listing").read_text()
    assert re.search(r"^-.* 5 .* a b.txt\r?$", listing, re.M), listing
    assert re.search(r"Wrote HTML-ized index to .index\.html. \[\d+\]", r.stderr)


def test_no_clobber_makes_no_connection(tarva, pyftpd):
    srv = pyftpd()
    make_file(srv.root / "f.bin", 10)
    (tarva.cwd / "f.bin").write_text("mine")
    r = tarva(*FAST, "-nc", srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "already there; not retrieving." in r.stderr
    assert srv.commands == []
    assert (r.cwd / "f.bin").read_text() == "mine"


def test_ftp_proxy_logs_in_as_user_at_host(tarva, pyftpd):
    proxy = pyftpd()
    data = make_file(proxy.root / "f.bin", 999)
    r = tarva(*FAST, "ftp://ftp.example/f.bin",
              env={"ftp_proxy": "ftp://127.0.0.1:%d/" % proxy.port})
    assert r.returncode == 0, r.output
    assert "USER anonymous@ftp.example" in proxy.commands
    assert (r.cwd / "f.bin").read_bytes() == data


def test_refused_connections_are_retried_when_asked(tarva):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    r = tarva(*FAST, "--tries=3", "--retry-connrefused", "ftp://127.0.0.1:%d/f" % port)
    assert r.returncode != 0
    assert "(try: 2)" in r.stderr and "(try: 3)" in r.stderr
    assert "Giving up." in r.stderr


def test_endless_multiline_greeting_ends_with_an_error(tarva):
    # A hostile server that never finishes its greeting.
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(2)
    lsock.settimeout(20)
    port = lsock.getsockname()[1]

    def serve():
        for _ in range(2):
            try:
                conn, _ = lsock.accept()
            except OSError:
                return
            with conn:
                try:
                    for _ in range(100000):
                        conn.sendall(b"220-still greeting you\r\n")
                except OSError:
                    pass

    t = threading.Thread(target=serve, daemon=True)
    t.start()
    r = tarva(*FAST, "--tries=2", "ftp://127.0.0.1:%d/f" % port, timeout=60)
    lsock.close()
    t.join(timeout=5)
    assert r.returncode != 0
    assert "Server reply has too many lines." in r.stderr
    assert "Error in server response, closing control connection." in r.stderr


@pytest.mark.parametrize("refuse_list_a,lists", [
    # An unknown server: "LIST -a" and "LIST" are compared on the same
    # control connection; equal listings settle on "LIST -a".
    (False, ["LIST -a", "LIST"]),
    # "LIST -a" refused: the fallback "LIST" is kept.
    (True, ["LIST -a", "LIST"]),
])
def test_listing_command_choice(tarva, pyftpd, refuse_list_a, lists):
    srv = pyftpd(syst="215 Plan9", refuse_list_a=refuse_list_a)
    make_file(srv.root / "d" / "x.txt", 3)
    r = tarva(*FAST, srv.url("/d/"))
    assert r.returncode == 0, r.output
    assert "Unsupported listing type, trying Unix listing parser." in r.stderr
    assert [c for c in srv.commands if c.startswith("LIST")] == lists
    assert [c for c in srv.commands if c.startswith("USER")] == ["USER anonymous"]
    assert "x.txt</a>  (3 bytes)" in (r.cwd / "index.html").read_text()


def test_listing_left_by_an_earlier_run_is_rewritten(tarva, pyftpd):
    srv = pyftpd()
    make_file(srv.root / "pub" / "a.txt", 4)
    r = tarva(*FAST, "--no-remove-listing", srv.url("/pub/"))
    assert r.returncode == 0, r.output
    (srv.root / "pub" / "b.txt").write_bytes(b"new")
    r = tarva(*FAST, "--no-remove-listing", srv.url("/pub/"))
    assert r.returncode == 0, r.output
    assert "sprung into existence" not in r.stderr
    assert "b.txt" in (r.cwd / ".listing").read_text()
    assert sorted(p.name for p in r.cwd.iterdir()) == [".listing", "index.html", "index.html.1"]
    assert "b.txt</a>" in (r.cwd / "index.html.1").read_text()


def test_output_to_stdout_and_delete_after(tarva, pyftpd):
    srv = pyftpd()
    data = make_file(srv.root / "f.bin", 2000, seed=9)
    p = tarva.popen(*FAST, "-O", "-", srv.url("/f.bin"), stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE)
    out, err = p.communicate(timeout=60)
    assert p.returncode == 0, err
    assert out == data
    assert b"written to stdout [2000]" in err

    r = tarva(*FAST, "-nv", "--delete-after", srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert re.search(r'URL: ftp://127\.0\.0\.1:\d+/f\.bin \[2000\] -> "f\.bin" \[1\]', r.stderr)
    assert "Removing f.bin." not in r.stderr  # -nv: not verbose
    assert not (r.cwd / "f.bin").exists()
