"""Fixtures of the HTTP transaction tests: Debian's tinyproxy started with
a generated configuration on a free loopback port, stopped at the end."""

import os
import shutil
import subprocess
import pytest

from conftest import free_port, stop_process, wait_for_port

TINYPROXY = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"


class Tinyproxy:
    def __init__(self, base, auth=None):
        base.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.log = base / "tinyproxy.log"
        lines = [
            "Port %d" % self.port,
            "Listen 127.0.0.1",
            "Timeout 30",
            "MaxClients 20",
            "LogLevel Info",
            'LogFile "%s"' % self.log,
            'PidFile "%s"' % (base / "tinyproxy.pid"),
            "Allow 127.0.0.1",
            "DisableViaHeader Yes",
        ]
        if auth:
            lines.append("BasicAuth %s %s" % auth)
        self.conf = base / "tinyproxy.conf"
        self.conf.write_text("\n".join(lines) + "\n")
        self.proc = subprocess.Popen([TINYPROXY, "-d", "-c", str(self.conf)],
                                     stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        try:
            wait_for_port(self.port, proc=self.proc)
        except Exception:
            self.stop()
            raise

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    def log_text(self):
        return self.log.read_text() if self.log.exists() else ""

    def stop(self):
        stop_process(self.proc)


@pytest.fixture
def tinyproxy(tmp_path):
    started = []

    def start(auth=None):
        assert os.path.exists(TINYPROXY), "tinyproxy is missing (tools/setup.sh installs it)"
        t = Tinyproxy(tmp_path / ("tinyproxy%d" % len(started)), auth=auth)
        started.append(t)
        return t

    yield start
    for t in started:
        t.stop()
