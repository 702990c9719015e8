"""Whole runs through the driver against a scripted HTTP server: what the
options mean for the URLs fetched, the summary, -O, --delete-after, the
and the exit status.  Output redirection on SIGHUP/SIGUSR1 is in
test_log_redirect.py.
"""

import os
import signal
import subprocess
import termios
import time

import pytest

from conftest import TARVA_BIN, Response, free_port

CLOSED = "http://127.0.0.1:%d/x" % free_port()


@pytest.fixture
def site(http_server):
    http_server.route("/a.txt", body=b"alpha\n", headers=[("Content-Type", "text/plain")])
    http_server.route("/b.txt", body=b"bravo\n", headers=[("Content-Type", "text/plain")])
    http_server.route("/missing", status=404, body=b"no\n")
    return http_server


def test_summary_only_for_several_urls_or_an_input_file(tarva, site):
    r = tarva(site.url("/a.txt"))
    assert r.returncode == 0 and "FINISHED" not in r.stderr

    r = tarva(site.url("/a.txt"), site.url("/b.txt"))
    assert r.returncode == 0
    assert "FINISHED --" in r.stderr and "Total wall clock time: " in r.stderr
    assert "Downloaded: 2 files, 12 in " in r.stderr

    (tarva.cwd / "list").write_text(site.url("/b.txt") + "\n")
    r = tarva("-i", "list", site.url("/a.txt"))
    assert r.returncode == 0 and "Downloaded: 2 files" in r.stderr

    # Nothing downloaded: no summary, even for several URLs.
    r = tarva(site.url("/missing"), site.url("/missing"))
    assert r.returncode == 8 and "FINISHED" not in r.stderr


@pytest.mark.parametrize("good, status, saved", [
    ("/a.txt", 1, ["a.txt"]),
    # A more specific failure wins over the generic one.
    ("/missing", 8, []),
    (CLOSED, 4, []),
], ids=["saved", "server-error", "refused"])
def test_bad_url_among_good_ones(tarva, site, good, status, saved):
    url = good if "://" in good else site.url(good)
    r = tarva("--tries=1", "foo://x/", url)
    # Both were tried: the bad one reported, the other one attempted.
    assert "foo://x/: Unsupported scheme 'foo'.\n" in r.stderr
    assert "--  %s\n" % url in r.stderr
    assert sorted(p.name for p in tarva.cwd.iterdir()) == saved
    assert r.returncode == status, r.stderr


@pytest.mark.parametrize("args,verbose_lines,gauge", [
    ([], True, True),
    (["-nv"], False, False),
    (["-q"], False, False),
    (["-q", "--show-progress"], False, True),
])
def test_verbosity(tarva, site, args, verbose_lines, gauge):
    r = tarva(*args, site.url("/a.txt"))
    assert r.returncode == 0
    assert ("Connecting to" in r.stderr) == verbose_lines
    assert (" 0K " in r.stderr) == gauge
    if "-q" in args and not gauge:
        assert r.stderr == ""


@pytest.mark.parametrize("args, paths, files, stdout, shown", [
    # Several documents in one file, nothing saved under its own name.
    (["-O", "all"], ["/a.txt", "/b.txt"], {"all": b"alpha\nbravo\n"}, "", None),
    # Standard output; with -q nothing else is written.
    (["-q", "-O", "-"], ["/a.txt"], {}, "alpha\n", ""),
    # Time-stamping is switched off with a warning; the file still comes.
    (["-N", "-O", "ts"], ["/b.txt"], {"ts": b"bravo\n"}, "",
     "WARNING: timestamping does nothing"),
], ids=["file", "stdout", "timestamping"])
def test_output_document(tarva, site, args, paths, files, stdout, shown):
    r = tarva(*args, *[site.url(p) for p in paths])
    assert r.returncode == 0, r.stderr
    assert {p.name: p.read_bytes() for p in tarva.cwd.iterdir()} == files
    assert r.stdout == stdout
    if shown == "":
        assert r.stderr == ""
    elif shown:
        assert shown in r.stderr


def test_output_document_that_cannot_be_written(tarva, site):
    # The body fits the stream buffer; the failure shows when it is closed.
    r = tarva("-q", "-O", "/dev/full", site.url("/a.txt"))
    assert r.returncode == 3


def test_output_document_is_appended_with_continue(tarva, site):
    (tarva.cwd / "out").write_bytes(b"old\n")
    r = tarva("-O", "out", site.url("/a.txt"))
    assert r.returncode == 0, r.stderr
    assert (tarva.cwd / "out").read_bytes() == b"alpha\n"
    # With -c the file is kept and counts as the start of the body: the
    # server ignores the range, so its first four bytes are skipped.
    (tarva.cwd / "out2").write_bytes(b"old\n")
    n = len(site.requests)
    r = tarva("-c", "-O", "out2", site.url("/a.txt"))
    assert r.returncode == 0, r.stderr
    assert [q.header("Range") for q in site.requests[n:]] == ["bytes=4-"]
    assert (tarva.cwd / "out2").read_bytes() == b"old\na\n"


def test_delete_after(tarva, site):
    r = tarva("--delete-after", site.url("/a.txt"))
    assert r.returncode == 0
    assert "Removing a.txt.\n" in r.stderr
    assert not (tarva.cwd / "a.txt").exists()


@pytest.mark.parametrize("args", [["-r"], ["-r", "-k"], ["-r", "-O", "all"]])
def test_work_not_done_is_never_success(tarva, site, args):
    # One link of the crawl is missing: whatever else was saved (and
    # converted), the run does not end with 0.
    site.route("/index.html", body=b'<a href="a.txt">a</a> <a href="missing">m</a>\n',
               headers=[("Content-Type", "text/html")])
    r = tarva(*args, "-nd", site.url("/index.html"))
    assert sorted(q.target for q in site.requests) == \
        ["/a.txt", "/index.html", "/missing", "/robots.txt"], r.stderr
    assert r.returncode == 8, r.stderr
    assert "alpha\n" in ((tarva.cwd / "all") if "-O" in args else (tarva.cwd / "a.txt")).read_text()


def test_head_method_is_spider(tarva, site):
    r = tarva("--method=HEAD", site.url("/a.txt"))
    assert r.returncode == 0
    assert not (tarva.cwd / "a.txt").exists()
    assert site.requests and site.requests[-1].method == "HEAD"


def test_post_data_becomes_a_post_body(tarva, site):
    r = tarva("--post-data=k=v", site.url("/a.txt"))
    assert r.returncode == 0
    req = site.requests[-1]
    assert (req.method, req.body) == ("POST", b"k=v")


# ------------------------------------------------------------ signals

def test_closed_pipe_does_not_kill_the_run(tarva, http_server):
    # With SIGPIPE ignored, a reader that went away turns into a write error
    # instead of a silent death; the run ends normally.
    http_server.route("/big", body=b"x" * 300000)
    p = subprocess.Popen([TARVA_BIN, "-q", "-O", "-", http_server.url("/big")],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         cwd=str(tarva.cwd), env=tarva.env)
    p.stdout.close()
    p.wait(timeout=60)
    assert p.returncode > 0  # an exit status, not death by a signal


# ------------------------------------------------------------- password

def test_ask_password_reads_the_terminal_without_echo(tarva, http_server):
    import base64
    import pty
    import select
    http_server.route("/p", Response(401, headers=[("WWW-Authenticate", 'Basic realm="r"')],
                                     body=b"who?\n"),
                      Response(body=b"ok\n"))
    pid, master = pty.fork()
    if pid == 0:  # the child: the pty is its controlling terminal
        os.chdir(str(tarva.cwd))
        os.execve(TARVA_BIN, [TARVA_BIN, "--ask-password", "--user=bob",
                              http_server.url("/p")], tarva.env)
    seen = b""

    def read_until(marker, timeout=30):
        nonlocal seen
        deadline = time.monotonic() + timeout
        while marker not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    data = os.read(master, 4096)
                except OSError:
                    break
                if not data:
                    break
                seen += data
        return marker in seen

    assert read_until(b"Password for user 'bob': ")
    # The prompt is written before the terminal stops echoing, and turning
    # echo off flushes what was typed: answer only once it is off.
    deadline = time.monotonic() + 30
    while termios.tcgetattr(master)[3] & termios.ECHO and time.monotonic() < deadline:
        time.sleep(0.05)
    os.write(master, b"pw-typed\n")
    read_until(b"saved [3/3]")
    deadline = time.monotonic() + 30
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done or time.monotonic() > deadline:
            break
        time.sleep(0.1)
    if not done:
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
    os.close(master)
    assert os.WIFEXITED(status), seen
    # Past every check (an unanswered prompt would have ended it with 1),
    # and what was typed never appeared on the terminal.
    assert os.WEXITSTATUS(status) != 1, seen
    assert b"pw-typed" not in seen
    assert len(http_server.requests) == 2
    assert os.WEXITSTATUS(status) == 0, seen
    req = http_server.requests[-1]
    assert req.header("Authorization") == "Basic " + base64.b64encode(b"bob:pw-typed").decode()


def test_background_run_goes_on_after_the_parent_exits(tarva, site):
    r = tarva("-b", "-o", "log", site.url("/a.txt"))
    assert r.returncode == 0
    assert "Continuing in background, pid " in r.stdout + r.stderr
    saved, log = tarva.cwd / "a.txt", tarva.cwd / "log"
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if saved.exists() and log.exists() and "saved [6/6]" in log.read_text():
            break
        time.sleep(0.1)
    assert saved.read_bytes() == b"alpha\n"


@pytest.mark.parametrize("kind,status", [
    ("absent", 3),     # cannot be read: a failure, not an empty run
    ("directory", 3),  # a directory is no list
    ("empty", 0),      # nothing to do
])
def test_input_file_without_urls(tarva, kind, status):
    name = tarva.cwd / kind
    if kind == "directory":
        name.mkdir()
    elif kind == "empty":
        name.write_text("")
    r = tarva("-i", str(name))
    assert "No URLs found in %s.\n" % name in r.stderr
    assert r.returncode == status
