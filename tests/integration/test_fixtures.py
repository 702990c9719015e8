"""The test servers themselves work, checked with a standard client, so the
other integration tests can trust them."""

import http.client
import urllib.error
import urllib.request

import pytest

from conftest import Response


def test_scripted_server_answers_and_records(http_server):
    http_server.route("/a", Response(200, headers=[("X-Test", "1")], body=b"hello"))
    with urllib.request.urlopen(http_server.url("/a?q=1"), timeout=10) as r:
        assert r.status == 200
        assert r.headers["X-Test"] == "1"
        assert r.read() == b"hello"
    req = http_server.requests[-1]
    assert (req.method, req.target) == ("GET", "/a?q=1")
    assert req.header("host") == "127.0.0.1:%d" % http_server.port


def test_scripted_server_sequences_chunked_and_404(http_server):
    http_server.route("/seq", Response(503), Response(200, body=b"x" * 10,
                                                      chunked=True, chunks=[3, 7]))
    with pytest.raises(urllib.error.HTTPError) as e:
        urllib.request.urlopen(http_server.url("/seq"), timeout=10)
    assert e.value.code == 503
    with urllib.request.urlopen(http_server.url("/seq"), timeout=10) as r:
        assert r.headers["Transfer-Encoding"] == "chunked"
        assert r.read() == b"x" * 10
    with pytest.raises(urllib.error.HTTPError) as e:
        urllib.request.urlopen(http_server.url("/missing"), timeout=10)
    assert e.value.code == 404


def test_scripted_server_drops_connection(http_server):
    http_server.route("/drop", Response(200, body=b"y" * 1000, drop_after=200))
    c = http.client.HTTPConnection("127.0.0.1", http_server.port, timeout=10)
    c.request("GET", "/drop")
    r = c.getresponse()
    with pytest.raises(http.client.IncompleteRead):
        r.read()


def test_scripted_server_keeps_connection_and_posts(http_server):
    http_server.route("/p", Response(201, body=b"ok"))
    c = http.client.HTTPConnection("127.0.0.1", http_server.port, timeout=10)
    for i in range(3):
        c.request("POST", "/p", body=b"data%d" % i)
        assert c.getresponse().read() == b"ok"
    assert [r.body for r in http_server.requests] == [b"data0", b"data1", b"data2"]
    assert http_server.connections == 1


def test_nginx_serves_files_and_ranges(nginx):
    n = nginx()
    (n.root / "f.txt").write_bytes(b"0123456789")
    with urllib.request.urlopen(n.url("/f.txt"), timeout=10) as r:
        assert r.read() == b"0123456789"
        assert r.headers["Last-Modified"]
    req = urllib.request.Request(n.url("/f.txt"), headers={"Range": "bytes=4-"})
    with urllib.request.urlopen(req, timeout=10) as r:
        assert r.status == 206
        assert r.read() == b"456789"
    assert "GET /f.txt" in n.access_log()


def test_tarva_runs_with_fresh_home(tarva):
    r = tarva("--version")
    assert r.returncode == 0
    assert "tarva" in r.stdout
    assert not any(tarva.home.iterdir())


def test_nginx_on_ipv6_loopback(nginx):
    n = nginx(host="::1")
    (n.root / "six.txt").write_bytes(b"six")
    assert n.url("/six.txt").startswith("http://[::1]:")
    with urllib.request.urlopen(n.url("/six.txt"), timeout=10) as r:
        assert r.read() == b"six"
