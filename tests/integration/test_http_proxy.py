"""HTTP and HTTPS through tinyproxy: absolute targets for http, CONNECT
tunnels for https to nginx with TLS, proxy credentials only for the proxy."""

import pytest

from conftest import Response
from http_fixtures import tinyproxy  # noqa: F401  (fixture)
from tls_fixtures import tls_pki  # noqa: F401  (fixture)


def test_http_through_proxy(tarva, http_server, tinyproxy):
    proxy = tinyproxy()
    http_server.route("/p.txt", body=b"via proxy")
    r = tarva(http_server.url("/p.txt"), http_server.url("/p.txt"),
              env={"http_proxy": proxy.url})
    assert r.returncode == 0, r.output
    assert (r.cwd / "p.txt").read_bytes() == b"via proxy"
    assert (r.cwd / "p.txt.1").read_bytes() == b"via proxy"
    assert "Proxy request sent, awaiting response... 200 OK" in r.output
    # The proxy was asked for the absolute URL.
    assert "GET %s HTTP/1.1" % http_server.url("/p.txt") in proxy.log_text()
    req = http_server.requests[0]
    assert req.target == "/p.txt"
    assert req.header("Host") == "127.0.0.1:%d" % http_server.port


def test_proxy_credentials_only_for_the_proxy(tarva, http_server, tinyproxy):
    proxy = tinyproxy(auth=("pu", "pp"))
    http_server.route("/s", body=b"secret page")
    env = {"http_proxy": proxy.url}
    # Origin credentials are never offered to the proxy.
    r = tarva("--http-user=ou", "--http-password=op", "--tries=1",
              http_server.url("/s"), env=env)
    assert r.returncode == 8, r.output
    assert "ERROR 407" in r.output
    assert http_server.requests == []

    r = tarva("--proxy-user=pu", "--proxy-password=pp", http_server.url("/s"), env=env)
    assert r.returncode == 0, r.output
    assert (r.cwd / "s").read_bytes() == b"secret page"
    req = http_server.requests[-1]
    assert req.header("Authorization") is None

    # Credentials in the proxy URL serve as well.
    env = {"http_proxy": "http://pu:pp@127.0.0.1:%d/" % proxy.port}
    r = tarva("-O", "again", http_server.url("/s"), env=env)
    assert r.returncode == 0, r.output


def test_https_through_connect_tunnel(tarva, nginx, tinyproxy, tls_pki):
    proxy = tinyproxy()
    site = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"))
    (site.root / "one.txt").write_bytes(b"first secure file\n")
    (site.root / "two.txt").write_bytes(b"second\n")
    r = tarva("--ca-certificate=%s" % tls_pki.ca, site.url("/one.txt", host="localhost"),
              site.url("/two.txt", host="localhost"), env={"https_proxy": proxy.url})
    assert r.returncode == 0, r.output
    assert (r.cwd / "one.txt").read_bytes() == b"first secure file\n"
    assert (r.cwd / "two.txt").read_bytes() == b"second\n"
    log = proxy.log_text()
    # One tunnel served both requests.
    assert log.count("Request (file descriptor") == 1
    assert "CONNECT localhost:%d HTTP/1.1" % site.port in log
    assert "Reusing existing connection to localhost:%d." % site.port in r.output
    assert site.access_log().count("GET /") == 2


def test_https_tunnel_refused(tarva, tinyproxy, tls_pki):
    proxy = tinyproxy(auth=("pu", "pp"))
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "https://localhost:1/x",
              env={"https_proxy": proxy.url})
    assert r.returncode == 4, r.output
    assert "Proxy tunneling failed: " in r.output
    assert "Unable to establish SSL connection." in r.output


@pytest.mark.parametrize("args,status,saved", [
    ([], 5, False),
    (["--no-check-certificate"], 0, True),
])
def test_certificate_checked_through_the_tunnel(tarva, nginx, tinyproxy, tls_pki,
                                                args, status, saved):
    # The origin's certificate is judged inside the tunnel against the
    # origin's name, never the proxy's; a refused one ends the retrieval
    # before any request reaches the origin.
    proxy = tinyproxy()
    site = nginx(cert=tls_pki.cert("other"), key=tls_pki.key("other"))
    (site.root / "f.txt").write_bytes(b"tunnelled\n")
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--tries=1", *args,
              site.url("/f.txt", host="localhost"), env={"https_proxy": proxy.url})
    assert r.returncode == status, r.output
    assert "CONNECT localhost:%d HTTP/1.1" % site.port in proxy.log_text()
    assert ("no certificate subject alternative name matches\n"
            "\trequested host name 'localhost'.\n") in r.stderr
    assert ("GET /f.txt" in site.access_log()) == saved, site.access_log()
    assert (r.cwd / "f.txt").exists() == saved
    if saved:
        assert (r.cwd / "f.txt").read_bytes() == b"tunnelled\n"
