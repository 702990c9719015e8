"""SIGHUP and SIGUSR1 move the output of a run on a terminal into a new log
file, which starts with the lines the user last saw."""

import signal
import time

import pytest

from conftest import Response
from log_fixtures import GatedBody, PtyRun


def text_lines_before_gauge(out, start):
    """What the terminal showed as lines before the first bar image."""
    return out[:out.index(b"\r", start)]


def test_sighup_on_a_terminal_moves_output_to_a_new_log(tarva, http_server):
    body = GatedBody([20000, 20000, 20000])
    http_server.route("/slow.bin", body.response())
    http_server.route("/after.txt", Response(200, body=b"y" * 3000))
    # An earlier log stays untouched: the first free numbered name is used.
    (tarva.cwd / "tarva-log").write_bytes(b"old\n")

    run = PtyRun(tarva, [http_server.url("/slow.bin"), http_server.url("/after.txt")])
    try:
        saving = run.wait_for(b"Saving to: 'slow.bin'\n")
        run.wait_for(b"\r", after=saving)  # the bar is up; the body stalls
        run.signal(signal.SIGHUP)
        body.release(0)
        notice = b"\nSIGHUP received, redirecting output to 'tarva-log.1'.\n"
        run.wait_for(notice)
        run.signal(signal.SIGUSR1)  # a second request changes nothing
        body.release(1)
    finally:
        code = run.finish()
    out = run.output
    assert code == 0, out

    shown = text_lines_before_gauge(out, saving)
    assert b"Connecting to" in shown and b"HTTP request sent" in shown
    log = (tarva.cwd / "tarva-log.1").read_bytes()
    # The saved lines come first, oldest first, exactly as shown.
    assert log.startswith(shown), (shown, log)
    assert b"'slow.bin' saved [60000/60000]" in log
    # Everything after the notice went to the file, not the terminal.
    assert b"saved [" not in out
    assert b"SIGUSR1" not in out and b"SIGUSR1" not in log
    assert (tarva.cwd / "tarva-log").read_bytes() == b"old\n"
    assert not (tarva.cwd / "tarva-log.2").exists()
    # The next body uses the dot gauge: a file is no place for a bar.
    second = log[log.index(b"Saving to: 'after.txt'"):]
    assert b"\n     0K .." in second and b"\r" not in second
    assert (tarva.cwd / "slow.bin").stat().st_size == 60000
    assert (tarva.cwd / "after.txt").read_bytes() == b"y" * 3000


@pytest.mark.parametrize("signum, ignored", [
    (signal.SIGHUP, False),
    (signal.SIGUSR1, False),
    (signal.SIGHUP, True),  # ignored by whoever started the run: stays ignored
], ids=["SIGHUP", "SIGUSR1", "SIGHUP-ignored"])
def test_either_signal_moves_output_unless_ignored(tarva, http_server, signum, ignored):
    body = GatedBody([3, 2])
    http_server.route("/slow", body.response())
    preexec = (lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)) if ignored else None
    run = PtyRun(tarva, [http_server.url("/slow")], preexec=preexec)
    name = signal.Signals(signum).name
    try:
        run.wait_for(b"Saving to: 'slow'\n")
        run.signal(signum)
        if not ignored:
            run.wait_for(b"%s received, redirecting output to 'tarva-log'.\n" % name.encode())
        body.release(0)
    finally:
        code = run.finish()
    out = run.output
    assert code == 0, out
    assert (tarva.cwd / "slow").read_bytes() == b"xxxxx"
    if ignored:
        assert b"saved [5/5]" in out and b"received" not in out
        assert not (tarva.cwd / "tarva-log").exists()
    else:
        log = (tarva.cwd / "tarva-log").read_text()
        # The new log starts with the lines already shown, then goes on.
        assert log.index("Connecting to") < log.index("saved [5/5]")
        assert b"saved [5/5]" not in out


def test_sighup_with_a_log_file_changes_nothing(tarva, http_server):
    body = GatedBody([20000, 20000])
    http_server.route("/slow.bin", body.response())
    run = PtyRun(tarva, ["-o", "run.log", http_server.url("/slow.bin")])
    try:
        log_path = tarva.cwd / "run.log"
        deadline_reached = False
        end = time.monotonic() + 30
        while b"Saving to:" not in (log_path.read_bytes() if log_path.exists() else b""):
            if time.monotonic() > end or run.proc.poll() is not None:
                deadline_reached = True
                break
            time.sleep(0.02)
        assert not deadline_reached, "the download never started"
        run.signal(signal.SIGHUP)
        body.release(0)
    finally:
        code = run.finish()
    assert code == 0, run.output
    assert b"received" not in run.output
    assert not (tarva.cwd / "tarva-log").exists()
    log = (tarva.cwd / "run.log").read_bytes()
    assert b"'slow.bin' saved [40000/40000]" in log
