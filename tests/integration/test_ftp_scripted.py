"""ftp:// retrieval against a scripted FTP server whose every reply the test
chooses: protocol corners real servers do not show on demand."""

import socket
import threading

FAST = ["--waitretry=0", "--read-timeout=10"]


class ScriptedFtp:
    """One control connection at a time, at most `sessions` of them.

    For RETR in active mode the data connection is opened from
    `data_source` (a loopback address of the test's choosing)."""

    def __init__(self, data_source="127.0.0.1", payload=b"hello", sessions=2, host="127.0.0.1"):
        self.host = host
        self.data_source = data_source
        self.payload = payload
        self.commands = []
        self.lsock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.lsock.bind((host, 0))
        self.lsock.listen(2)
        self.lsock.settimeout(20)
        self.port = self.lsock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, args=(sessions,), daemon=True)
        self.thread.start()

    def _serve(self, sessions):
        for _ in range(sessions):
            try:
                conn, _ = self.lsock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(20)
                try:
                    self._session(conn)
                except OSError:
                    pass

    def _session(self, conn):
        f = conn.makefile("rb")
        conn.sendall(b"220 scripted\r\n")
        data_addr = None
        passive = None
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.decode().strip()
            self.commands.append(cmd)
            word = cmd.split(" ")[0].upper()
            if word == "USER":
                conn.sendall(b"230 in\r\n")
            elif word == "SYST":
                conn.sendall(b"215 UNIX Type: L8\r\n")
            elif word == "PWD":
                conn.sendall(b'257 "/" is current\r\n')
            elif word in ("TYPE", "CWD"):
                conn.sendall(b"200 ok\r\n")
            elif word == "SIZE":
                conn.sendall(b"213 %d\r\n" % len(self.payload))
            elif word == "PORT":
                n = [int(x) for x in cmd.split(" ", 1)[1].split(",")]
                data_addr = ("%d.%d.%d.%d" % tuple(n[:4]), n[4] * 256 + n[5])
                conn.sendall(b"200 PORT ok\r\n")
            elif word == "LPSV":
                # The long form, offered when the extended one is refused.
                passive = socket.socket(socket.AF_INET6)
                passive.bind(("::1", 0))
                passive.listen(1)
                passive.settimeout(20)
                p = passive.getsockname()[1]
                addr = socket.inet_pton(socket.AF_INET6, "::1")
                nums = [6, 16, *addr, 2, p >> 8, p & 255]
                conn.sendall(b"228 Entering Long Passive Mode (%s)\r\n"
                             % ",".join(map(str, nums)).encode())
            elif word == "RETR" and passive is not None:
                conn.sendall(b"150 here it comes\r\n")
                d, _ = passive.accept()
                d.sendall(self.payload)
                d.close()
                passive.close()
                passive = None
                conn.sendall(b"226 done\r\n")
            elif word == "RETR":
                d = socket.socket()
                d.bind((self.data_source, 0))
                d.connect(data_addr)
                conn.sendall(b"150 here it comes\r\n")
                try:
                    d.sendall(self.payload)
                except OSError:
                    pass
                d.close()
                conn.sendall(b"226 done\r\n")
            elif word == "QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"502 no\r\n")

    def url(self, path):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "ftp://%s:%d%s" % (host, self.port, path)

    def stop(self):
        self.lsock.close()
        self.thread.join(timeout=5)


def test_active_data_connection_from_another_host_is_refused(tarva):
    srv = ScriptedFtp(data_source="127.0.0.2", payload=b"injected", sessions=1)
    try:
        r = tarva(*FAST, "--tries=1", "--no-passive-ftp", srv.url("/f"))
    finally:
        srv.stop()
    assert r.returncode != 0
    assert "Data connection from 127.0.0.2, not from the server; refusing it." in r.stderr
    assert not (r.cwd / "f").exists()


def test_active_data_connection_from_the_server_is_taken(tarva):
    srv = ScriptedFtp(payload=b"genuine data", sessions=1)
    try:
        r = tarva(*FAST, "--tries=1", "--no-passive-ftp", srv.url("/f"))
    finally:
        srv.stop()
    assert r.returncode == 0, r.output
    assert (r.cwd / "f").read_bytes() == b"genuine data"


def test_type_parameter_sets_the_transfer_type(tarva):
    srv = ScriptedFtp(payload=b"text\n", sessions=1)
    try:
        r = tarva(*FAST, "--tries=1", "--no-passive-ftp", srv.url("/dir/f;type=a"))
    finally:
        srv.stop()
    assert r.returncode == 0, r.output
    assert "TYPE A" in srv.commands
    assert "CWD /dir" in srv.commands and "RETR f" in srv.commands
    assert (r.cwd / "f").read_bytes() == b"text\n"


def test_ipv6_passive_falls_back_from_epsv_to_lpsv(tarva):
    srv = ScriptedFtp(host="::1", payload=b"over lpsv", sessions=1)
    try:
        r = tarva(*FAST, "--tries=1", srv.url("/f"))
    finally:
        srv.stop()
    assert r.returncode == 0, r.output
    assert [c for c in srv.commands if c[:4] in ("EPSV", "LPSV")] == ["EPSV 2", "LPSV"]
    assert "==> LPSV ... done." in r.stderr
    assert (r.cwd / "f").read_bytes() == b"over lpsv"
