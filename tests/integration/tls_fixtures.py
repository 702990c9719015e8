"""Certificates for TLS tests, made at test time with the openssl command line.

A small PKI in one directory:

- ca.pem / ca.key: the test CA (trust it with --ca-certificate=ca.pem)
- localhost.pem / .key: signed by the CA; CN localhost, alternative names
  DNS:localhost and IP:127.0.0.1
- other.pem / .key: signed by the CA for the host other.test only
- expired.pem / .key: like localhost but valid only in 2020
- selfsigned.pem / .key: self-signed, names as localhost
- cnonly.pem / .key: signed by the CA, CN localhost, no alternative names
- cadir/: a hashed CA directory holding the CA (for --ca-directory)
- client.pem / client.key (PEM) and client.der / client.key.der (DER):
  a client certificate signed by the CA, for servers that require one;
  client-combined.pem holds the certificate and its key in one file

Use from pytest:

    from tls_fixtures import tls_pki      # session-scoped fixture
    def test_x(tls_pki, nginx):
        n = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"))

or from anything else: `python3 tls_fixtures.py OUTDIR` writes the files.
"""

import os
import subprocess
import sys
from pathlib import Path

try:
    import pytest
except ImportError:  # used as a plain script
    pytest = None

OPENSSL = "openssl"

# name -> (subject CN, alternative names or None, how it is signed, dates)
SERVER_CERTS = {
    "localhost": ("localhost", "DNS:localhost,IP:127.0.0.1", "ca", None),
    "other": ("other.test", "DNS:other.test", "ca", None),
    "expired": ("localhost", "DNS:localhost,IP:127.0.0.1", "ca",
                ("20200101000000Z", "20200102000000Z")),
    "selfsigned": ("localhost", "DNS:localhost,IP:127.0.0.1", "self", None),
    "cnonly": ("localhost", None, "ca", None),
}

CA_CONF = """
[ ca ]
default_ca = testca
[ testca ]
dir = {dir}
database = {dir}/index.txt
new_certs_dir = {dir}/newcerts
serial = {dir}/serial
default_md = sha256
default_days = 3650
policy = anything
unique_subject = no
copy_extensions = none
[ anything ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = unused
[ v3_ca ]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
"""


def _run(*args, cwd):
    subprocess.run([OPENSSL, *args], cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class PKI:
    def __init__(self, directory):
        self.dir = Path(directory)

    def cert(self, name):
        return str(self.dir / (name + ".pem"))

    def key(self, name):
        return str(self.dir / (name + ".key"))

    @property
    def ca(self):
        return str(self.dir / "ca.pem")


def _newkey(d, name):
    _run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
         "-out", name + ".key", cwd=d)


def _sign(d, name, cn, san, how, dates, client=False):
    ext = ["basicConstraints = critical,CA:FALSE",
           "keyUsage = critical,digitalSignature",
           "extendedKeyUsage = " + ("clientAuth" if client else "serverAuth")]
    if san:
        ext.append("subjectAltName = " + san)
    (d / (name + ".ext")).write_text("[ ext ]\n" + "\n".join(ext) + "\n")
    _newkey(d, name)
    _run("req", "-new", "-config", "ca.cnf", "-key", name + ".key",
         "-subj", "/CN=" + cn, "-out", name + ".csr", cwd=d)
    args = ["ca", "-batch", "-notext", "-config", "ca.cnf",
            "-in", name + ".csr", "-out", name + ".pem",
            "-extfile", name + ".ext", "-extensions", "ext"]
    if how == "self":
        args += ["-selfsign", "-keyfile", name + ".key"]
    else:
        args += ["-cert", "ca.pem", "-keyfile", "ca.key"]
    if dates:
        args += ["-startdate", dates[0], "-enddate", dates[1]]
    _run(*args, cwd=d)


def make_pki(directory):
    """Writes the whole PKI into DIRECTORY (created when missing)."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)
    (d / "newcerts").mkdir(exist_ok=True)
    (d / "index.txt").write_text("")
    (d / "serial").write_text("1000\n")
    (d / "ca.cnf").write_text(CA_CONF.format(dir=d))
    _newkey(d, "ca")
    _run("req", "-new", "-x509", "-config", "ca.cnf", "-extensions", "v3_ca",
         "-key", "ca.key", "-subj", "/CN=Tarva Test CA", "-days", "3650",
         "-out", "ca.pem", cwd=d)
    for name, (cn, san, how, dates) in SERVER_CERTS.items():
        _sign(d, name, cn, san, how, dates)
    _sign(d, "client", "tarva test client", None, "ca", None, client=True)
    _run("x509", "-in", "client.pem", "-outform", "DER", "-out", "client.der", cwd=d)
    _run("pkey", "-in", "client.key", "-outform", "DER", "-out", "client.key.der", cwd=d)
    (d / "client-combined.pem").write_text((d / "client.pem").read_text() +
                                          (d / "client.key").read_text())
    (d / "cadir").mkdir(exist_ok=True)
    (d / "cadir" / "ca.pem").write_text((d / "ca.pem").read_text())
    _run("rehash", "cadir", cwd=d)
    return PKI(d)


if pytest is not None:
    @pytest.fixture(scope="session")
    def tls_pki(tmp_path_factory):
        return make_pki(tmp_path_factory.mktemp("pki"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: tls_fixtures.py OUTDIR")
    make_pki(os.path.abspath(sys.argv[1]))
