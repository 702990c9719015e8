"""ftp:// retrieval against vsftpd started on loopback with its own
configuration: anonymous downloads in passive and active mode over IPv4
and IPv6, resumption, a missing file, and a directory URL whose listing,
captured from the server, becomes the index page."""

import re

import pytest

from ftp_fixtures import make_file, vsftpd  # noqa: F401

FAST = ["--waitretry=0", "--read-timeout=10"]


@pytest.mark.parametrize("host,mode", [
    ("127.0.0.1", "--passive-ftp"),
    ("127.0.0.1", "--no-passive-ftp"),
    ("::1", "--passive-ftp"),
    ("::1", "--no-passive-ftp"),
])
def test_anonymous_download(tarva, vsftpd, host, mode):
    srv = vsftpd(host)
    data = make_file(srv.root / "pub" / "f.bin", 1 << 20, seed=7)
    r = tarva(*FAST, mode, srv.url("/pub/f.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f.bin").read_bytes() == data
    expect = {("127.0.0.1", "--passive-ftp"): "PASV", ("127.0.0.1", "--no-passive-ftp"): "PORT",
              ("::1", "--passive-ftp"): "EPSV", ("::1", "--no-passive-ftp"): "EPRT"}[(host, mode)]
    assert "==> %s ... done." % expect in r.stderr


def test_resume_and_missing_file(tarva, vsftpd):
    srv = vsftpd()
    data = make_file(srv.root / "f.bin", 50000, seed=8)
    (tarva.cwd / "f.bin").write_bytes(data[:20000])
    r = tarva(*FAST, "-c", "-S", srv.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "350 Restart position accepted (20000)." in r.stderr
    assert (r.cwd / "f.bin").read_bytes() == data

    r = tarva(*FAST, "--tries=3", srv.url("/nope.bin"))
    assert r.returncode != 0
    assert "No such file" in r.stderr and "(try:" not in r.stderr


def test_directory_index_from_captured_listing(tarva, vsftpd):
    srv = vsftpd()
    make_file(srv.root / "pub" / "one.txt", 1234)
    make_file(srv.root / "pub" / "two words.bin", 77)
    (srv.root / "pub" / "sub").mkdir()
    r = tarva(*FAST, "--no-remove-listing", srv.url("/pub/"))
    assert r.returncode == 0, r.output
    listing = (r.cwd / ".listing").read_text()
    # vsftpd answers SYST with "UNIX Type: L8", so "LIST -a" is used alone.
    assert re.search(r"^d.* \.\r?$", listing, re.M), listing
    assert "==> LIST ... done." in r.stderr
    page = (r.cwd / "index.html").read_text()
    base = "ftp://127.0.0.1:%d/pub/" % srv.port
    assert '<a href="%sone.txt">one.txt</a>  (1234 bytes)' % base in page
    assert '<a href="%stwo%%20words.bin">two&#32;words.bin</a>  (77 bytes)' % base in page
    assert re.search(r"Directory   <a href=\"%ssub/\">sub/</a>" % re.escape(base), page)
    # "." and ".." of the listing are not entries.
    assert page.count("<a href=") == 3
