"""FTP servers for the integration tests, started on free loopback ports.

- `vsftpd`: a factory starting Debian's vsftpd with its own configuration
  file (listen=YES, background=NO, anonymous root not writable, no port-20
  binding), serving `server.root`; `server.url(path)` gives the ftp URL.
  Needs root, as vsftpd drops privileges itself.  `log_protocol=True`
  logs every command to `vsftpd.log` beside the root.
- `pyftpd`: a factory starting a pyftpdlib server in a thread, with an
  anonymous account and a user "u" with password "pw" on `server.root`,
  and scripted faults: `drops` data connections cut after `drop_after`
  bytes, REST refused, PASV refused, a PASV reply naming another host,
  another SYST answer, or "LIST -a" refused.
  `server.commands` records every command received.

Every server is stopped when the test ends, pass or fail.
"""

import os
import pathlib
import shutil
import subprocess
import threading

import pytest

from conftest import free_port, stop_process, wait_for_port

VSFTPD = shutil.which("vsftpd") or "/usr/sbin/vsftpd"


def url_host(host):
    return "[%s]" % host if ":" in host else host


class Vsftpd:
    def __init__(self, base, host, log_protocol=False):
        self.host = host
        self.port = free_port(host)
        self.root = base / "anon"
        self.root.mkdir(mode=0o755)
        empty = base / "empty"
        empty.mkdir(mode=0o755)
        v6 = ":" in host
        conf = base / "vsftpd.conf"
        conf.write_text("\n".join([
            "listen=%s" % ("NO" if v6 else "YES"),
            "listen_ipv6=%s" % ("YES" if v6 else "NO"),
            ("listen_address6=%s" if v6 else "listen_address=%s") % host,
            "listen_port=%d" % self.port,
            "background=NO",
            "anonymous_enable=YES",
            "no_anon_password=YES",
            "local_enable=NO",
            "write_enable=NO",
            "anon_root=%s" % self.root,
            "secure_chroot_dir=%s" % empty,
            "connect_from_port_20=NO",
            # With log_protocol every command lands in vsftpd.log.
            "xferlog_enable=%s" % ("YES" if log_protocol else "NO"),
            "xferlog_std_format=NO",
            "log_ftp_protocol=%s" % ("YES" if log_protocol else "NO"),
            "vsftpd_log_file=%s" % (base / "vsftpd.log"),
            "seccomp_sandbox=NO",
            "pasv_enable=YES",
            "port_enable=YES",
            "max_clients=50",
            "",
        ]))
        self.proc = subprocess.Popen([VSFTPD, str(conf)], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE)
        wait_for_port(self.port, host=host, proc=self.proc)

    def url(self, path="/"):
        return "ftp://%s:%d%s" % (url_host(self.host), self.port, path)

    def stop(self):
        stop_process(self.proc)


@pytest.fixture
def vsftpd(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("vsftpd needs root to start")
    servers = []

    def make(host="127.0.0.1", log_protocol=False):
        base = tmp_path / ("vsftpd%d" % len(servers))
        base.mkdir()
        s = Vsftpd(base, host, log_protocol)
        servers.append(s)
        return s

    yield make
    for s in servers:
        s.stop()


class PyFtpd:
    def __init__(self, root, host="127.0.0.1", drops=0, drop_after=0, refuse_rest=False,
                 refuse_pasv=False, masquerade=None, syst=None, refuse_list_a=False):
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import DTPHandler, FTPHandler
        from pyftpdlib.servers import FTPServer

        self.root = root
        self.host = host
        self.commands = []
        state = {"drops": drops}
        server = self

        class Dtp(DTPHandler):
            sent = 0

            def send(self, data):
                if state["drops"] > 0 and self.sent + len(data) > drop_after:
                    data = data[:max(0, drop_after - self.sent)]
                    n = super().send(data) if data else 0
                    self.sent += n
                    if self.sent >= drop_after:
                        state["drops"] -= 1
                        # As if the network had failed: the client sees the
                        # data connection end and a 426 on the control one.
                        self.handle_close()
                    return n
                n = super().send(data)
                self.sent += n
                return n

        class Handler(FTPHandler):
            def pre_process_command(self, line, cmd, arg):
                server.commands.append(line)
                return super().pre_process_command(line, cmd, arg)

            def ftp_REST(self, line):
                if refuse_rest:
                    self.respond("502 REST not implemented.")
                    return
                return super().ftp_REST(line)

            def ftp_PASV(self, line):
                if refuse_pasv:
                    self.respond("502 PASV not here.")
                    return
                return super().ftp_PASV(line)

            def ftp_SYST(self, line):
                if syst:
                    self.respond(syst)
                    return
                return super().ftp_SYST(line)

            def ftp_LIST(self, path):
                if refuse_list_a and server.commands[-1].startswith("LIST -a"):
                    self.respond("501 No options here.")
                    return
                return super().ftp_LIST(path)

            def ftp_EPSV(self, line):
                if refuse_pasv:
                    self.respond("502 EPSV not here.")
                    return
                return super().ftp_EPSV(line)

        auth = DummyAuthorizer()
        auth.add_anonymous(str(root))
        auth.add_user("u", "pw", str(root), perm="elr")
        # What a client logs in as through an FTP proxy for ftp.example.
        auth.add_user("anonymous@ftp.example", "-anon@", str(root), perm="elr")
        Handler.authorizer = auth
        Handler.dtp_handler = Dtp
        Handler.use_sendfile = False
        Handler.permit_foreign_addresses = False
        Handler.banner = "pyftpdlib ready"
        Handler.auth_failed_timeout = 0.1
        if masquerade:
            Handler.masquerade_address = masquerade
        self.server = FTPServer((host, 0), Handler)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(
            target=self.server.serve_forever, kwargs={"timeout": 0.2, "handle_exit": False},
            daemon=True)
        self.thread.start()

    def url(self, path="/", userinfo=""):
        return "ftp://%s%s:%d%s" % (userinfo, url_host(self.host), self.port, path)

    def stop(self):
        self.server.close_all()
        self.thread.join(timeout=5)


@pytest.fixture
def pyftpd(tmp_path):
    servers = []

    def make(**kw):
        root = tmp_path / ("ftproot%d" % len(servers))
        root.mkdir()
        s = PyFtpd(root, **kw)
        servers.append(s)
        return s

    yield make
    for s in servers:
        s.stop()


def make_file(path, size, seed=1):
    """A file of SIZE pseudo-random bytes (the same for the same seed)."""
    import random
    path.parent.mkdir(parents=True, exist_ok=True)
    data = random.Random(seed).randbytes(size)
    path.write_bytes(data)
    return data


def local_tree(root):
    """Every path below ROOT with what it is (a link's target, "dir", or the
    file's bytes), links never followed."""
    out = {}
    for d, dirs, names in os.walk(root):
        for n in dirs + names:
            p = os.path.join(d, n)
            rel = os.path.relpath(p, root)
            if os.path.islink(p):
                out[rel] = "-> " + os.readlink(p)
            elif os.path.isdir(p):
                out[rel] = "dir"
            else:
                out[rel] = open(p, "rb").read()
    return out
