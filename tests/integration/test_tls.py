"""Connections and TLS through the binary: certificate policy and its
messages, protocol choice, client certificates, refused and stalled peers,
timeouts and the bind address, against nginx and small socket peers on
loopback."""

import socket
import threading
import time

import pytest

from tls_fixtures import tls_pki  # noqa: F401  (pytest fixture)

LOG_FORMAT = "log_format peer '$remote_addr $request';"


def site_with(nginx, tls_pki, cert, extra_server="", client_ca=None):
    site = nginx(cert=tls_pki.cert(cert), key=tls_pki.key(cert),
                 extra_server=extra_server, client_ca=client_ca)
    (site.root / "f.txt").write_bytes(b"secret payload\n")
    return site


@pytest.mark.parametrize("cert,host,args,status,messages,reached", [
    ("localhost", "localhost", [], 0, [], True),
    ("localhost", "127.0.0.1", [], 0, [], True),
    ("other", "localhost", [], 5,
     ["ERROR: no certificate subject alternative name matches\n\trequested host name 'localhost'.\n",
      "To connect to localhost insecurely, use `--no-check-certificate'.\n"], False),
    ("expired", "localhost", [], 5,
     ["ERROR: cannot verify localhost's certificate, issued by '/CN=Tarva Test CA':\n"
      "  Issued certificate has expired.\n"], False),
    ("expired", "localhost", ["--no-check-certificate"], 0,
     ["WARNING: cannot verify localhost's certificate, issued by '/CN=Tarva Test CA':\n"
      "  Issued certificate has expired.\n"], True),
    ("selfsigned", "localhost", [], 5, ["  Self-signed certificate encountered.\n"], False),
    ("cnonly", "localhost", [], 0, [], True),
    ("cnonly", "127.0.0.1", [], 5,
     ["    ERROR: certificate common name 'localhost' doesn't match requested host "
      "name '127.0.0.1'.\n"], False),
    ("localhost", "localhost", ["--no-ca"], 5,
     ["  Unable to locally verify the issuer's authority.\n"], False),
])
def test_certificate_policy(tarva, nginx, tls_pki, cert, host, args, status, messages,
                            reached):
    site = site_with(nginx, tls_pki, cert)
    ca = [] if "--no-ca" in args else ["--ca-certificate=%s" % tls_pki.ca]
    args = [a for a in args if a != "--no-ca"]
    r = tarva(*ca, *args, "--tries=1", site.url("/f.txt", host=host))
    assert r.returncode == status, r.output
    for m in messages:
        assert m in r.stderr, r.stderr
    if "--no-check-certificate" in args:
        assert "insecurely" not in r.stderr
    # A refused certificate stops everything before the request is sent.
    assert ("GET /f.txt" in site.access_log()) == reached, site.access_log()
    assert (r.cwd / "f.txt").exists() == reached


def test_protocol_choice(tarva, nginx, tls_pki):
    site = site_with(nginx, tls_pki, "localhost", extra_server="ssl_protocols TLSv1.3;")
    url = site.url("/f.txt", host="localhost")
    ca = "--ca-certificate=%s" % tls_pki.ca
    # The default and pfs take the best version both ends speak.
    for proto in ([], ["--secure-protocol=auto"], ["--secure-protocol=PFS"]):
        r = tarva(ca, "-O", "-", *proto, url)
        assert r.returncode == 0, r.output
        assert r.stdout == "secret payload\n"
    # A pinned older version cannot talk to this server.
    r = tarva(ca, "--tries=1", "--secure-protocol=TLSv1_2", url)
    assert r.returncode == 4, r.output
    assert "OpenSSL: " in r.stderr
    assert not (r.cwd / "f.txt").exists()


# nginx, like most servers, takes the client's order unless told to prefer
# its own; the certificates here are ECDSA, so TLS 1.2 suites are ECDHE-ECDSA.
TLS12 = "ssl_protocols TLSv1.2; "
TLS13 = "ssl_protocols TLSv1.2 TLSv1.3; "
SERVER_OWN_ORDER = ("ssl_prefer_server_ciphers on; ssl_conf_command Ciphersuites "
                    "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256; ssl_ciphers "
                    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256;")
# With nginx's own defaults the version depends on nginx's age.
EITHER = ("TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256", "TLSv1.3 TLS_AES_128_GCM_SHA256")


@pytest.mark.parametrize("server,args,negotiated", [
    ("", [], EITHER),
    ("", ["--secure-protocol=auto"], EITHER),
    (TLS12, [], "TLSv1.2 ECDHE-ECDSA-AES128-GCM-SHA256"),
    (TLS13, [], "TLSv1.3 TLS_AES_128_GCM_SHA256"),
    (TLS13 + " ssl_conf_command Ciphersuites "
     "TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256;", [],
     "TLSv1.3 TLS_CHACHA20_POLY1305_SHA256"),
    # pfs and a pinned version keep the library's order, strongest first.
    (TLS12, ["--secure-protocol=pfs"], "TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384"),
    (TLS13, ["--secure-protocol=pfs"], "TLSv1.3 TLS_AES_256_GCM_SHA384"),
    (TLS12, ["--secure-protocol=TLSv1_2"], "TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384"),
    (TLS12 + SERVER_OWN_ORDER, [], "TLSv1.2 ECDHE-ECDSA-AES256-GCM-SHA384"),
    (TLS13 + SERVER_OWN_ORDER, [], "TLSv1.3 TLS_AES_256_GCM_SHA384"),
], ids=["nginx-default", "auto", "tls12", "tls13", "tls13-no-aes128", "pfs", "pfs-tls13",
        "pinned-tls12", "server-order", "server-order-tls13"])
def test_negotiated_suite(tarva, nginx, tls_pki, tmp_path, server, args, negotiated):
    log = tmp_path / "tls.log"
    site = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"),
                 extra_http="log_format suite '$ssl_protocol $ssl_cipher';",
                 extra_server=server + " access_log %s suite;" % log)
    (site.root / "f.txt").write_bytes(b"secret payload\n")
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--debug", "-O", "-", *args,
              site.url("/f.txt", host="localhost"))
    assert r.returncode == 0, r.output
    assert r.stdout == "secret payload\n"
    lines = log.read_text().splitlines()
    assert len(lines) == 1 and lines[0] in (negotiated if isinstance(negotiated, tuple)
                                            else (negotiated,)), lines
    protocol, cipher = lines[0].split()
    assert "TLS protocol %s, cipher %s\n" % (protocol, cipher) in r.stderr, r.stderr


@pytest.mark.parametrize("proto", ["SSLv2", "SSLv3"])
def test_retired_protocols_disable_https(tarva, nginx, tls_pki, proto):
    site = site_with(nginx, tls_pki, "localhost")
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--tries=1", "--secure-protocol=" + proto,
              site.url("/f.txt", host="localhost"))
    assert r.returncode != 0
    assert proto in r.stderr, r.stderr
    assert "Disabling SSL due to encountered errors.\n" in r.stderr
    assert "GET" not in site.access_log()


@pytest.mark.parametrize("files,status", [
    ([], 8),
    (["--certificate={d}/client.pem", "--private-key={d}/client.key"], 0),
    (["--certificate={d}/client.der", "--certificate-type=DER",
      "--private-key={d}/client.key.der", "--private-key-type=DER"], 0),
    (["--certificate={d}/client-combined.pem"], 0),
])
def test_client_certificate(tarva, nginx, tls_pki, files, status):
    site = site_with(nginx, tls_pki, "localhost", client_ca=tls_pki.ca)
    args = [f.format(d=tls_pki.dir) for f in files]
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--tries=1", *args,
              site.url("/f.txt", host="localhost"))
    assert r.returncode == status, r.output


def test_bad_client_key_disables_https(tarva, nginx, tls_pki):
    site = site_with(nginx, tls_pki, "localhost", client_ca=tls_pki.ca)
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--tries=1",
              "--certificate=%s/client.pem" % tls_pki.dir,
              "--private-key=%s/localhost.key" % tls_pki.dir,
              site.url("/f.txt", host="localhost"))
    assert r.returncode != 0
    assert "OpenSSL: " in r.stderr
    assert "Disabling SSL due to encountered errors.\n" in r.stderr


# ------------------------------------------------------------ plain peers

class Peer:
    """A loopback listener that accepts and then does nothing at all,
    or (backlog_full) never accepts and keeps its queue full.  It stops by
    itself after `life` seconds."""

    def __init__(self, backlog_full=False, life=60):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0 if backlog_full else 8)
        self.port = self.sock.getsockname()[1]
        self.held = []
        self.stop_at = time.monotonic() + life
        if backlog_full:
            for _ in range(3):
                c = socket.socket()
                c.setblocking(False)
                c.connect_ex(("127.0.0.1", self.port))
                self.held.append(c)
            time.sleep(0.2)
        else:
            self.thread = threading.Thread(target=self._accept, daemon=True)
            self.thread.start()

    def _accept(self):
        self.sock.settimeout(0.2)
        while time.monotonic() < self.stop_at:
            try:
                c, _ = self.sock.accept()
                self.held.append(c)
            except OSError:
                pass

    def close(self):
        self.stop_at = 0
        for c in self.held:
            c.close()
        self.sock.close()


@pytest.fixture
def peer():
    made = []

    def make(**kw):
        p = Peer(**kw)
        made.append(p)
        return p

    yield make
    for p in made:
        p.close()


def refused_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_refused_connection(tarva):
    port = refused_port()
    r = tarva("--tries=1", "http://127.0.0.1:%d/x" % port)
    assert r.returncode == 4, r.output
    assert "Connecting to 127.0.0.1:%d... failed: Connection refused.\n" % port in r.stderr
    assert "Resolving" not in r.stderr, "numeric hosts are not looked up"


def test_connect_timeout(tarva, peer):
    p = peer(backlog_full=True)
    r = tarva("--tries=1", "--connect-timeout=1", "http://127.0.0.1:%d/x" % p.port)
    assert r.returncode == 4, r.output
    assert "Connecting to 127.0.0.1:%d... failed: Connection timed out.\n" % p.port in r.stderr


def test_read_timeout_on_silent_server(tarva, peer):
    p = peer()
    r = tarva("--tries=1", "--read-timeout=1", "http://127.0.0.1:%d/x" % p.port)
    assert r.returncode == 4, r.output
    assert "connected.\n" in r.stderr
    assert "Connection timed out" in r.stderr, r.stderr


def test_stalled_tls_handshake_ends_by_read_timeout(tarva, peer):
    p = peer()
    r = tarva("--tries=1", "--read-timeout=1", "https://127.0.0.1:%d/x" % p.port)
    assert r.returncode == 4, r.output
    assert "connected.\n" in r.stderr
    assert "OpenSSL" not in r.stderr


def test_bind_address(tarva, nginx, tmp_path):
    log = tmp_path / "peer.log"
    site = nginx(extra_http=LOG_FORMAT, extra_server="access_log %s peer;" % log)
    (site.root / "f.txt").write_bytes(b"x")
    r = tarva("--bind-address=127.0.0.2", "-O", "-", site.url("/f.txt"))
    assert r.returncode == 0, r.output
    assert site.read_log(log).splitlines() == ["127.0.0.2 GET /f.txt HTTP/1.1"]


def test_ipv6_literal_and_family_options(tarva, http_server):
    try:
        six = http_server.new("::1")
    except OSError:
        pytest.skip("no IPv6 loopback")
    six.route("/v6", body=b"over six")
    r = tarva("-O", "-", six.url("/v6"))
    assert r.returncode == 0, r.output
    assert r.stdout == "over six"
    assert "Connecting to [::1]:%d... connected.\n" % six.port in r.stderr
    assert "Resolving" not in r.stderr
    # An IPv6 address with IPv4 only cannot be reached at all.
    r = tarva("-4", "--tries=1", six.url("/v6"))
    assert r.returncode == 4, r.output
    assert "unable to resolve host address" in r.stderr
    assert len(six.requests) == 1
