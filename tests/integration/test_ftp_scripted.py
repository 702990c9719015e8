"""ftp:// retrieval against a scripted FTP server whose every reply the test
chooses: protocol corners real servers do not show on demand."""

import socket
import threading

FAST = ["--waitretry=0", "--read-timeout=10"]


class ScriptedFtp:
    """One control connection at a time, at most `sessions` of them.

    For RETR in active mode the data connection is opened from
    `data_source` (a loopback address of the test's choosing)."""

    def __init__(self, data_source="127.0.0.1", payload=b"hello", sessions=2):
        self.data_source = data_source
        self.payload = payload
        self.commands = []
        self.lsock = socket.socket()
        self.lsock.bind(("127.0.0.1", 0))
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
        return "ftp://127.0.0.1:%d%s" % (self.port, path)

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
