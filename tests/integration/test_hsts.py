"""HSTS: nginx over TLS sends Strict-Transport-Security, the store in the
home directory remembers the host, and later http URLs of that host (on the
command line, in an input file, in links, in redirections) are asked over
https.  curl reads and writes the same file side by side."""

import os
import re
import stat
import subprocess

import pytest

from conftest import Response
from tls_fixtures import tls_pki  # noqa: F401

STS = 'add_header Strict-Transport-Security "%s" always;'


@pytest.fixture
def sts_server(nginx, tls_pki):
    """nginx over TLS on localhost sending the given header value."""
    def start(value="max-age=3600", **kw):
        n = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"),
                  extra_server=STS % value if value else "", **kw)
        (n.root / "index.html").write_text("<html>secure</html>\n")
        (n.root / "f.txt").write_text("file\n")
        return n
    return start


def localhost_url(n, path="/", scheme=None):
    return "%s://localhost:%d%s" % (scheme or ("https" if n.tls else "http"), n.port, path)


def store_lines(path):
    return [l for l in path.read_text().splitlines() if l and not l.startswith("#")]


def fetch(tarva, tls_pki, *args):
    return tarva("--ca-certificate=%s" % tls_pki.ca, *args)


def test_header_over_verified_https_is_recorded_and_upgrades_later_urls(tarva, tls_pki,
                                                                       sts_server):
    n = sts_server("max-age=3600; includeSubDomains")
    r = fetch(tarva, tls_pki, "-O", "first", localhost_url(n))
    assert r.returncode == 0, r.output
    store = tarva.home / ".tarva-hsts"
    assert stat.S_IMODE(store.stat().st_mode) == 0o600
    [line] = store_lines(store)
    assert re.match(r'^\.localhost "\d{8} \d\d:\d\d:\d\d"( \d+)?$', line), line
    # The port was given: https on that port.  nginx answers plain http on
    # a TLS port with an error, so only the upgrade can succeed.
    r = fetch(tarva, tls_pki, "-O", "second", localhost_url(n, "/f.txt", scheme="http"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "second").read_text() == "file\n"
    assert "https://localhost:%d/f.txt" % n.port in r.output
    # From an input file too.
    (tarva.cwd / "list").write_text(localhost_url(n, "/f.txt", scheme="http") + "\n")
    r = fetch(tarva, tls_pki, "-i", "list", "-O", "third")
    assert r.returncode == 0, r.output
    # --no-hsts neither reads nor applies the store.
    r = fetch(tarva, tls_pki, "--no-hsts", "-t1", localhost_url(n, "/f.txt", scheme="http"))
    assert r.returncode != 0


@pytest.mark.parametrize("how", ["plain http", "unverified certificate"])
def test_header_on_an_untrusted_connection_is_ignored(tarva, tls_pki, nginx, sts_server, how):
    if how == "plain http":
        n = nginx(extra_server=STS % "max-age=3600")
        (n.root / "index.html").write_text("plain\n")
        r = tarva("-O", "x", localhost_url(n))
    else:
        n = sts_server()
        r = tarva("--no-check-certificate", "-O", "x", localhost_url(n))
    assert r.returncode == 0, r.output
    assert not (tarva.home / ".tarva-hsts").exists()


def test_max_age_zero_forgets_the_host_and_the_store_merges_other_runs(tarva, tls_pki,
                                                                       sts_server, nginx):
    store = tarva.home / "hsts"
    store.write_text('# another program\nother.example "20991231 00:00:00"\n'
                     'localhost "20991231 00:00:00"\n')
    n = sts_server("max-age=0")
    r = fetch(tarva, tls_pki, "--hsts-file=%s" % store, "-O", "x", localhost_url(n))
    assert r.returncode == 0, r.output
    lines = store_lines(store)
    assert [l.split()[0] for l in lines] == ["other.example"], lines


def test_a_corrupt_store_is_read_as_far_as_it_goes(tarva, tls_pki, sts_server):
    n = sts_server(None)
    store = tarva.home / ".tarva-hsts"
    store.write_bytes(b'garbage line\n\xff\xfe\x00 "nonsense"\n'
                      b'localhost "20991231 00:00:00"\nbad.example "2099"\n')
    r = fetch(tarva, tls_pki, "-O", "x", localhost_url(n, "/f.txt", scheme="http"))
    assert r.returncode == 0, r.output
    assert "line skipped" in r.output
    assert (r.cwd / "x").read_text() == "file\n"


def test_redirections_and_links_to_a_known_host_use_https(tarva, tls_pki, sts_server,
                                                          http_server):
    n = sts_server("max-age=3600")
    (n.root / "index.html").write_text(
        '<a href="http://localhost:%d/f.txt">f</a>' % n.port)
    (tarva.home / ".tarva-hsts").write_text('localhost "20991231 00:00:00"\n')
    http_server.route("/moved", Response(302, headers=[
        ("Location", localhost_url(n, "/f.txt", scheme="http"))]))
    r = fetch(tarva, tls_pki, "-O", "x", http_server.url("/moved"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "x").read_text() == "file\n"
    # --https-only judges the link as it will be asked for.
    r = fetch(tarva, tls_pki, "-r", "-l1", "-nH", "--https-only",
              localhost_url(n, "/", scheme="http"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f.txt").read_text() == "file\n"
    assert "http://" not in n.access_log()


def test_https_only_in_recursion_leaves_plain_links(tarva, tls_pki, sts_server, nginx):
    plain = nginx()
    (plain.root / "p.txt").write_text("plain\n")
    n = sts_server(None)
    (n.root / "index.html").write_text(
        '<a href="f.txt">f</a> <a href="%s">p</a>' % plain.url("/p.txt"))
    r = fetch(tarva, tls_pki, "-r", "-l1", "-H", "--https-only", localhost_url(n))
    assert r.returncode == 0, r.output
    assert (r.cwd / ("localhost:%d" % n.port) / "f.txt").exists()
    assert "p.txt" not in plain.access_log()


def test_curl_reads_our_store_and_we_read_curls(tarva, tls_pki, sts_server, tmp_path):
    n = sts_server("max-age=3600")
    ours = tarva.home / ".tarva-hsts"
    r = fetch(tarva, tls_pki, "-O", "x", localhost_url(n))
    assert r.returncode == 0, r.output
    # curl takes our file and upgrades the same http URL.
    p = subprocess.run(["curl", "-sS", "--cacert", str(tls_pki.ca), "--hsts", str(ours),
                        localhost_url(n, "/f.txt", scheme="http")],
                       capture_output=True, text=True, timeout=30)
    assert p.returncode == 0 and p.stdout == "file\n", p.stderr
    # curl's own file, written by curl, upgrades our request.
    theirs = tmp_path / "curl-hsts"
    p = subprocess.run(["curl", "-sS", "-o", "/dev/null", "--cacert", str(tls_pki.ca),
                        "--hsts", str(theirs), localhost_url(n)],
                       capture_output=True, text=True, timeout=30)
    assert p.returncode == 0, p.stderr
    assert "localhost" in theirs.read_text()
    r = fetch(tarva, tls_pki, "--hsts-file=%s" % theirs, "-O", "y",
              localhost_url(n, "/f.txt", scheme="http"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "y").read_text() == "file\n"
