"""Helpers for the log and progress tests: running tarva with its standard
error on a pseudo-terminal, and bodies that the test releases piece by
piece so that signals and resizes land mid-transfer."""

import fcntl
import os
import pty
import struct
import subprocess
import termios
import threading
import time

from conftest import Response


class PtyRun:
    """tarva with stdout and stderr on a pseudo-terminal of the given size.

    The terminal is not made the controlling one, so closing it sends no
    SIGHUP of its own; output post-processing is off, so line ends arrive
    as the program wrote them."""

    def __init__(self, tarva, args, cols=80, rows=24, env=None, preexec=None):
        master, slave = pty.openpty()
        attrs = termios.tcgetattr(slave)
        attrs[1] &= ~termios.OPOST
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        self.master = master
        self.resize(cols, rows)
        self.data = b""
        self.lock = threading.Lock()
        self.proc = tarva.popen(*args, stdin=subprocess.DEVNULL, stdout=slave,
                                stderr=slave, env=env, preexec_fn=preexec)
        os.close(slave)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            with self.lock:
                self.data += chunk

    def resize(self, cols, rows=24):
        fcntl.ioctl(self.master, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, cols, 0, 0))

    @property
    def output(self):
        with self.lock:
            return self.data

    def wait_for(self, pattern, after=0, timeout=30):
        """Position just past the first `pattern` found at or after `after`."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.output
            i = out.find(pattern, after)
            if i >= 0:
                return i + len(pattern)
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        raise AssertionError("%r never appeared in %r" % (pattern, self.output))

    def signal(self, sig):
        self.proc.send_signal(sig)

    def finish(self, timeout=60):
        try:
            code = self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
            self.reader.join(timeout=5)
            os.close(self.master)
        return code


class GatedBody:
    """A 200 response whose body is sent in parts; part n+1 leaves only after
    release(n).  Each gate gives up by itself after `patience` seconds, so a
    failing test never leaves the server waiting.  `pace` spreads each part
    over several writes, `pace` seconds apart."""

    def __init__(self, parts, patience=30, pace=0, pieces=1):
        self.parts = parts
        self.gates = [threading.Event() for _ in parts[1:]]
        self.patience = patience
        self.pace = pace
        self.pieces = pieces

    @property
    def total(self):
        return sum(self.parts)

    def release(self, n=0):
        self.gates[n].set()

    def response(self):
        def handler(req, sock):
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % self.total)
            for n, size in enumerate(self.parts):
                if n > 0:
                    self.gates[n - 1].wait(self.patience)
                step = max(1, size // self.pieces)
                sent = 0
                while sent < size:
                    k = min(step, size - sent)
                    sock.sendall(b"x" * k)
                    sent += k
                    if self.pace and sent < size:
                        time.sleep(self.pace)
        return Response(handler=handler)
