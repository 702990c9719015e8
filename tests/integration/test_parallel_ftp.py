"""FTP trees with transfers at once: the files of a directory (-r, -m, a
wildcard) are fetched over several control connections, never more than
--host-connections to the server, and the saved tree is byte for byte the
one a one-at-a-time run saves."""

import threading
import time

import pytest

from ftp_fixtures import local_tree, make_file


class CountingFtpd:
    """pyftpdlib serving ROOT, counting the sessions and the retrievals
    asked for at once."""

    def __init__(self, root, hold=0.3):
        from pyftpdlib.authorizers import DummyAuthorizer
        from pyftpdlib.handlers import FTPHandler
        from pyftpdlib.servers import FTPServer

        self.lock = threading.Lock()
        self.sessions = self.most_sessions = self.retrs = self.most_retrs = 0
        srv = self

        def bump(name, by):
            with srv.lock:
                setattr(srv, name, getattr(srv, name) + by)
                most = "most_" + name
                setattr(srv, most, max(getattr(srv, most), getattr(srv, name)))

        # Each RETR is answered HOLD seconds late, without blocking the
        # server's other sessions: retrievals on several connections are
        # then seen held at the same time.
        class Handler(FTPHandler):
            def on_connect(self):
                bump("sessions", 1)

            def on_disconnect(self):
                bump("sessions", -1)

            def ftp_RETR(self, file):
                bump("retrs", 1)

                def answer():
                    bump("retrs", -1)
                    FTPHandler.ftp_RETR(self, file)
                self.ioloop.call_later(hold, answer)

        auth = DummyAuthorizer()
        auth.add_anonymous(str(root))
        Handler.authorizer = auth
        Handler.use_sendfile = False
        Handler.permit_foreign_addresses = False
        self.server = FTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.socket.getsockname()[1]
        self.thread = threading.Thread(
            target=self.server.serve_forever, kwargs={"timeout": 0.1, "handle_exit": False},
            daemon=True)
        self.thread.start()

    def url(self, path):
        return "ftp://127.0.0.1:%d%s" % (self.port, path)

    def reset(self):
        # The last run's sessions end when the server sees them closed.
        for _ in range(50):
            if self.sessions == 0:
                break
            time.sleep(0.05)
        with self.lock:
            self.most_sessions = self.sessions
            self.most_retrs = self.retrs

    def stop(self):
        self.server.close_all()
        self.thread.join(timeout=5)


@pytest.fixture
def ftpd(tmp_path):
    root = tmp_path / "ftproot"
    for i in range(4):
        make_file(root / "pub" / ("f%d.txt" % i), 100000 + i, seed=i)
    make_file(root / "pub" / "notes.bin", 20000, seed=10)
    for i in range(2):
        make_file(root / "pub" / "sub" / ("g%d.txt" % i), 100000 + i, seed=20 + i)
    make_file(root / "pub" / "sub" / "deeper" / "h.txt", 5000, seed=30)
    s = CountingFtpd(root)
    yield s
    s.stop()


@pytest.mark.parametrize("args", [
    ["-r", "-nH", "/pub/"],
    ["/pub/*.txt"],
    ["-m", "/"],
    ["-r", "-N", "-nd", "/pub/"],
])
def test_tree_at_once_is_the_tree_one_at_a_time(tarva, ftpd, args):
    args = [ftpd.url(a) if a.startswith("/") else a for a in args]
    trees = {}
    for n in (1, 4):
        cwd = tarva.cwd / ("n%d" % n)
        cwd.mkdir()
        ftpd.reset()
        r = tarva("--parallel=%d" % n, "--host-connections=3", *args, cwd=cwd, timeout=90)
        assert r.returncode == 0, r.stderr
        trees[n] = local_tree(cwd)
        if n == 1:
            assert ftpd.most_sessions == 1 and ftpd.most_retrs == 1
        else:
            assert 2 <= ftpd.most_retrs and ftpd.most_sessions <= 3, \
                (ftpd.most_retrs, ftpd.most_sessions)
    assert trees[4] == trees[1]
    assert any(k.endswith("f3.txt") for k in trees[1])
