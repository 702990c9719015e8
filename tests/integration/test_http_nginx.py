"""The HTTP transaction and loop against nginx: static files over one kept
connection, resumption with Range, the already-complete answer 416,
time-stamping with HEAD and Last-Modified, error answers."""

import os

import pytest

from tls_fixtures import tls_pki  # noqa: F401  (fixture)

LOG_FORMAT = "log_format conn '$connection $request_method $uri [$http_range] $status';"


@pytest.fixture
def site(nginx, tmp_path):
    conn_log = tmp_path / "nginx0" / "logs" / "conn.log"
    n = nginx(extra_http=LOG_FORMAT, extra_server="access_log %s conn;" % conn_log)

    def entries():
        if not conn_log.exists():
            return []
        return [line.split(" ") for line in n.read_log(conn_log).splitlines()]

    n.entries = entries
    return n


def payload(n, seed=1):
    return bytes((i * 31 + seed) % 256 for i in range(n))


def test_several_files_over_one_connection(tarva, site):
    files = {"a.bin": payload(70000), "b.txt": b"bee\n", "c.html": b"<p>c</p>"}
    for name, data in files.items():
        (site.root / name).write_bytes(data)
    r = tarva(*[site.url("/" + n) for n in files], site.url("/nothing"))
    assert r.returncode == 8, r.output
    for name, data in files.items():
        assert (r.cwd / name).read_bytes() == data
    log = site.entries()
    assert [e[2] for e in log] == ["/a.bin", "/b.txt", "/c.html", "/nothing"]
    assert len({e[0] for e in log}) == 1, log
    assert "ERROR 404: Not Found." in r.output
    assert not (r.cwd / "nothing").exists()


def test_continue_partial_and_complete_file(tarva, site):
    data = payload(5000)
    (site.root / "f.bin").write_bytes(data)
    (tarva.cwd / "f.bin").write_bytes(data[:1000])
    r = tarva("-c", site.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f.bin").read_bytes() == data
    assert site.entries()[-1][3:] == ["[bytes=1000-]", "206"]
    assert "Length: 5000 (4.9K), 4000 (3.9K) remaining" in r.output

    r = tarva("-c", site.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert "The file is already fully retrieved; nothing to do." in r.output
    assert site.entries()[-1][3:] == ["[bytes=5000-]", "416"]
    assert (r.cwd / "f.bin").read_bytes() == data


def test_timestamping(tarva, site):
    remote = site.root / "t.txt"
    remote.write_bytes(b"version one\n")
    os.utime(remote, (1_600_000_000, 1_600_000_000))
    r = tarva("-N", site.url("/t.txt"))
    assert r.returncode == 0, r.output
    local = r.cwd / "t.txt"
    # The server's time lands on the file.
    assert int(local.stat().st_mtime) == 1_600_000_000

    before = len(site.entries())
    r = tarva("-N", site.url("/t.txt"))
    assert r.returncode == 0, r.output
    assert [e[1] for e in site.entries()[before:]] == ["HEAD"]
    assert "Server file no newer than local file" in r.output

    # Same time, other size: fetched again.
    remote.write_bytes(b"version one, longer\n")
    os.utime(remote, (1_600_000_000, 1_600_000_000))
    before = len(site.entries())
    r = tarva("-N", site.url("/t.txt"))
    assert "The sizes do not match (local 12) -- retrieving." in r.output
    assert [e[1] for e in site.entries()[before:]] == ["HEAD", "GET"]
    assert local.read_bytes() == b"version one, longer\n"

    # Newer remote file: the whole file again, never a Range.
    remote.write_bytes(b"v2\n")
    os.utime(remote, (1_700_000_000, 1_700_000_000))
    before = len(site.entries())
    r = tarva("-N", site.url("/t.txt"))
    assert r.returncode == 0, r.output
    assert "Remote file is newer, retrieving." in r.output
    new = site.entries()[before:]
    assert [(e[1], e[3]) for e in new] == [("HEAD", "[-]"), ("GET", "[-]")]
    assert local.read_bytes() == b"v2\n"
    assert int(local.stat().st_mtime) == 1_700_000_000


def test_no_server_timestamps(tarva, site):
    remote = site.root / "s.txt"
    remote.write_bytes(b"s\n")
    os.utime(remote, (1_500_000_000, 1_500_000_000))
    r = tarva("--no-use-server-timestamps", site.url("/s.txt"))
    assert r.returncode == 0, r.output
    assert int((r.cwd / "s.txt").stat().st_mtime) != 1_500_000_000


def test_two_secure_names_never_share_a_connection(tarva, nginx, tmp_path, tls_pki):
    conn_log = tmp_path / "nginx0" / "logs" / "conn.log"
    site = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"),
                 extra_http=LOG_FORMAT, extra_server="access_log %s conn;" % conn_log)
    (site.root / "x.txt").write_bytes(b"x")
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "-O", "out",
              site.url("/x.txt", host="localhost"), site.url("/x.txt", host="127.0.0.1"),
              site.url("/x.txt", host="127.0.0.1"))
    assert r.returncode == 0, r.output
    conns = [line.split(" ")[0] for line in site.read_log(conn_log).splitlines()]
    assert len(conns) == 3
    assert conns[0] != conns[1] and conns[1] == conns[2]


def test_timestamping_with_continue_sees_a_newer_shorter_file(tarva, site):
    remote = site.root / "n.txt"
    remote.write_bytes(b"short\n")
    os.utime(remote, (1_700_000_000, 1_700_000_000))
    local = tarva.cwd / "n.txt"
    local.write_bytes(b"a longer local copy\n")
    os.utime(local, (1_600_000_000, 1_600_000_000))
    r = tarva("-N", "-c", site.url("/n.txt"))
    assert r.returncode == 0, r.output
    assert "Remote file is newer, retrieving." in r.output
    assert [(e[1], e[3]) for e in site.entries()] == [("HEAD", "[-]"), ("GET", "[-]")]
    assert local.read_bytes() == b"short\n"
