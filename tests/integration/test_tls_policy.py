"""TLS 1.3 by name, and the faster-suite order kept within the TLS library's
configured policy (OPENSSL_CONF), against nginx logging what it agreed."""

import pytest

from tls_fixtures import tls_pki  # noqa: F401  (pytest fixture)

ONLY_AES256 = """openssl_conf = openssl_init
[openssl_init]
ssl_conf = ssl_sect
[ssl_sect]
system_default = system_default_sect
[system_default_sect]
Ciphersuites = TLS_AES_256_GCM_SHA384
"""


def suite_site(nginx, tls_pki, tmp_path, server):
    log = tmp_path / "suite.log"
    site = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"),
                 extra_http="log_format suite '$ssl_protocol $ssl_cipher';",
                 extra_server=server + " access_log %s suite;" % log)
    (site.root / "f.txt").write_bytes(b"payload\n")
    return site, log


# A pinned version keeps the library's own order, as TLSv1_2 does.
@pytest.mark.parametrize("server,status,negotiated", [
    ("ssl_protocols TLSv1.3;", 0, "TLSv1.3 TLS_AES_256_GCM_SHA384"),
    ("ssl_protocols TLSv1.2;", 4, None),
])
def test_tlsv1_3_pins_the_version(tarva, nginx, tls_pki, tmp_path, server, status, negotiated):
    site, log = suite_site(nginx, tls_pki, tmp_path, server)
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--tries=1", "--secure-protocol=TLSv1_3",
              "-O", "-", site.url("/f.txt", host="localhost"))
    assert r.returncode == status, r.output
    if negotiated:
        assert r.stdout == "payload\n"
        assert log.read_text().splitlines() == [negotiated]


@pytest.mark.parametrize("server,status,negotiated", [
    # Every suite offered by the server: the policy's one is agreed, not
    # the AES-128 we would otherwise put first.
    ("ssl_protocols TLSv1.3;", 0, "TLSv1.3 TLS_AES_256_GCM_SHA384"),
    # A server without the policy's suite finds nothing in common.
    ("ssl_protocols TLSv1.3; ssl_conf_command Ciphersuites "
     "TLS_AES_128_GCM_SHA256:TLS_CHACHA20_POLY1305_SHA256;", 4, None),
])
@pytest.mark.parametrize("proto", [[], ["--secure-protocol=TLSv1_3"]])
def test_a_policy_that_removes_suites_keeps_them_removed(tarva, nginx, tls_pki, tmp_path,
                                                         server, status, negotiated, proto):
    conf = tmp_path / "openssl.cnf"
    conf.write_text(ONLY_AES256)
    site, log = suite_site(nginx, tls_pki, tmp_path, server)
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--tries=1", "-O", "-", *proto,
              site.url("/f.txt", host="localhost"), env={"OPENSSL_CONF": str(conf)})
    assert r.returncode == status, r.output
    if negotiated:
        assert log.read_text().splitlines() == [negotiated]
    else:
        assert not log.exists() or log.read_text() == ""
