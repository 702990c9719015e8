"""The system's default trust store is read only when a chain needs it, yet
it must trust exactly what it always did: a CA reachable only through the
default file verifies, and nothing else does."""

from tls_fixtures import tls_pki  # noqa: F401  (fixture)


def test_default_file_trust_and_refusal(tarva, nginx, tls_pki):
    nginx_server = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"))
    (nginx_server.root / "f.txt").write_bytes(b"secret-free body")
    url = nginx_server.url("/f.txt", host="localhost")
    # Trusted only through the default CA file the library is pointed at.
    r = tarva(url, env={"SSL_CERT_FILE": tls_pki.ca, "SSL_CERT_DIR": str(tarva.home)})
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "f.txt").read_bytes() == b"secret-free body"
    # Without it the same server is refused, and nothing is requested.
    before = nginx_server.access_log().count("GET /f.txt")
    r = tarva(url, env={"SSL_CERT_FILE": str(tarva.home / "none.pem"),
                        "SSL_CERT_DIR": str(tarva.home)})
    assert r.returncode == 5, r.stderr
    assert nginx_server.access_log().count("GET /f.txt") == before


def test_bad_ca_file_leaves_a_good_ca_directory_trusted(tarva, nginx, tls_pki):
    site = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"))
    (site.root / "x.txt").write_bytes(b"x")
    junk = tarva.home / "junk.pem"
    junk.write_text("not a certificate\n")
    env = {"SSL_CERT_FILE": str(tarva.home / "none.pem"), "SSL_CERT_DIR": str(tarva.home)}
    cadir = "--ca-directory=" + str(tls_pki.dir / "cadir")
    for bad in (str(tarva.home / "missing.pem"), str(junk)):
        r = tarva("--ca-certificate=" + bad, cadir, site.url("/x.txt", host="localhost"), env=env)
        assert r.returncode == 0, r.stderr
        assert "OpenSSL: " in r.stderr     # the bad file is still reported
