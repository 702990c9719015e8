"""Fixtures of the authentication tests: Debian's Apache httpd with
mod_auth_digest started in the foreground on a free loopback port, from a
configuration of its own in a temporary directory, stopped at the end."""

import hashlib
import os
import shutil
import subprocess
import tempfile

import pytest

from conftest import free_port, stop_process, wait_for_port

APACHE = shutil.which("apache2") or "/usr/sbin/apache2"
MODULES = "/usr/lib/apache2/modules"


class Apache:
    """Apache serving `www/` with Digest authentication below /digest/
    for the users given as {name: password} in the realm "tarva"."""

    def __init__(self, users):
        # Apache's children run as nobody: the files must be reachable by
        # others, which pytest's private temporary directory is not.
        self.dir = tempfile.mkdtemp(prefix="tarva-apache-")
        os.chmod(self.dir, 0o755)
        d = self.dir
        os.makedirs(os.path.join(d, "www", "digest"))
        self.realm = "tarva"
        with open(os.path.join(d, "digest.users"), "w") as f:
            for user, password in users.items():
                ha1 = hashlib.md5(f"{user}:{self.realm}:{password}".encode()).hexdigest()
                f.write(f"{user}:{self.realm}:{ha1}\n")
        self.port = free_port()
        user = "User nobody\nGroup nogroup\n" if os.getuid() == 0 else ""
        conf = f"""
ServerRoot "{d}"
ServerName 127.0.0.1
Listen 127.0.0.1:{self.port}
PidFile {d}/httpd.pid
ErrorLog {d}/error.log
Mutex file:{d}
LoadModule mpm_prefork_module {MODULES}/mod_mpm_prefork.so
LoadModule authz_core_module {MODULES}/mod_authz_core.so
LoadModule authn_core_module {MODULES}/mod_authn_core.so
LoadModule authn_file_module {MODULES}/mod_authn_file.so
LoadModule authz_user_module {MODULES}/mod_authz_user.so
LoadModule auth_digest_module {MODULES}/mod_auth_digest.so
{user}
DocumentRoot "{d}/www"
KeepAlive On
<Directory "{d}/www/digest">
  AuthType Digest
  AuthName "{self.realm}"
  AuthDigestProvider file
  AuthUserFile "{d}/digest.users"
  Require valid-user
</Directory>
"""
        self.conf = os.path.join(d, "httpd.conf")
        with open(self.conf, "w") as f:
            f.write(conf)
        for root, dirs, files in os.walk(d):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
            for name in files:
                os.chmod(os.path.join(root, name), 0o644)
        self.proc = subprocess.Popen([APACHE, "-X", "-f", self.conf],
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(d, "stderr.log"), "wb"))
        try:
            wait_for_port(self.port, proc=self.proc)
        except Exception:
            err = open(os.path.join(d, "stderr.log")).read()
            self.stop()
            raise RuntimeError("apache did not start: " + err)

    def put(self, path, data):
        full = os.path.join(self.dir, "www", path.lstrip("/"))
        with open(full, "wb") as f:
            f.write(data)
        os.chmod(full, 0o644)

    def url(self, path="/"):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def error_log(self):
        p = os.path.join(self.dir, "error.log")
        return open(p).read() if os.path.exists(p) else ""

    def stop(self):
        stop_process(self.proc)
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture
def apache():
    if not os.path.exists(APACHE) or not os.path.exists(MODULES + "/mod_auth_digest.so"):
        pytest.fail("apache2 with mod_auth_digest is not installed (tools/setup.sh)")
    started = []

    def start(users):
        a = Apache(users)
        started.append(a)
        return a

    yield start
    for a in started:
        a.stop()
