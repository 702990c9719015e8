"""Single-URL retrieval end to end, as users run it every day: one or more
URLs, input files, -O, time-stamping, resumption, spider mode, retries
against faulty servers, and the exit status of mixed runs."""

import hashlib
import os
import random
import re
import select
import socket
import subprocess
import time

import pytest

from conftest import Response, free_port


def ranged(body, drops=(), last_modified=None):
    """A route that serves `body` with Range support; the n-th request is cut
    after drops[n] bytes of body (None: served whole)."""
    state = {"n": 0}

    def handler(req):
        n = state["n"]
        state["n"] += 1
        start = 0
        rng = req.header("Range")
        headers = [("Accept-Ranges", "bytes")]
        if last_modified:
            headers.append(("Last-Modified", last_modified))
        status = 200
        if rng:
            m = re.match(r"bytes=(\d+)-$", rng)
            start = int(m.group(1))
            if start >= len(body):
                return Response(416, headers=[("Content-Range", "bytes */%d" % len(body))])
            status = 206
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body))))
        part = body[start:]
        resp = Response(status, headers=headers + [("Content-Length", str(len(part)))], body=part)
        cut = drops[n] if n < len(drops) else None
        if cut is not None:
            head_len = len(resp.encode(req)) - len(part)
            resp.drop_after = head_len + min(cut, len(part))
        return resp

    handler.state = state
    return handler


def test_one_url_and_several(tarva, http_server):
    http_server.route("/a.txt", Response(200, body=b"alpha\n", headers=[("Content-Type", "text/plain")]))
    http_server.route("/b.txt", Response(200, body=b"beta\n"))
    r = tarva(http_server.url("/a.txt"), http_server.url("/b.txt"))
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "a.txt").read_bytes() == b"alpha\n"
    assert (r.cwd / "b.txt").read_bytes() == b"beta\n"
    assert "FINISHED" in r.stderr
    assert "Downloaded: 2 files" in r.stderr
    # the same name again gets a numbered copy
    r = tarva(http_server.url("/a.txt"))
    assert r.returncode == 0
    assert (r.cwd / "a.txt.1").read_bytes() == b"alpha\n"


def test_input_file_with_good_and_bad_urls(tarva, http_server):
    http_server.route("/ok", Response(200, body=b"fine"))
    lst = tarva.cwd / "list.txt"
    lst.write_text("\n  %s  \r\nhttp://\n%s\n" % (http_server.url("/ok"), http_server.url("/missing")))
    r = tarva("-i", "list.txt")
    assert (r.cwd / "ok").read_bytes() == b"fine"
    assert "Invalid URL http://" in r.stderr
    assert "ERROR 404" in r.stderr
    assert not (r.cwd / "missing").exists()
    # a URL error (1) loses to the server error (8)
    assert r.returncode == 8
    assert [q.target for q in http_server.requests] == ["/ok", "/missing"]


def test_input_file_with_base(tarva, http_server):
    http_server.route("/dir/x", Response(200, body=b"x"))
    (tarva.cwd / "rel.txt").write_text("x\n")
    r = tarva("-i", "rel.txt", "--base", http_server.url("/dir/"))
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "x").read_bytes() == b"x"


def test_input_file_fetched_by_url(tarva, http_server):
    http_server.route("/list", Response(200, body=("%s\n" % http_server.url("/f")).encode(),
                                        headers=[("Content-Type", "text/plain")]))
    http_server.route("/f", Response(200, body=b"ff"))
    r = tarva("-i", http_server.url("/list"))
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "f").read_bytes() == b"ff"


def test_timestamping_changed_and_unchanged(tarva, http_server):
    old = "Sat, 01 Jan 2000 00:00:00 GMT"
    new = "Sun, 01 Jan 2023 00:00:00 GMT"
    http_server.route("/t.txt", Response(200, body=b"v1", headers=[("Last-Modified", old)]))
    r = tarva("-N", http_server.url("/t.txt"))
    assert r.returncode == 0, r.stderr
    f = r.cwd / "t.txt"
    assert f.read_bytes() == b"v1"
    assert int(f.stat().st_mtime) == 946684800
    n = len(http_server.requests)
    r = tarva("-N", http_server.url("/t.txt"))
    assert r.returncode == 0
    assert [q.method for q in http_server.requests[n:]] == ["HEAD"]
    assert "not retrieving" in r.stderr
    http_server.route("/t.txt", Response(200, body=b"version 2", headers=[("Last-Modified", new)]))
    n = len(http_server.requests)
    r = tarva("-N", http_server.url("/t.txt"))
    assert r.returncode == 0, r.stderr
    assert [q.method for q in http_server.requests[n:]] == ["HEAD", "GET"]
    assert http_server.requests[-1].header("Range") is None
    assert f.read_bytes() == b"version 2"


def test_continue_partial_file(tarva, http_server):
    body = bytes(range(256)) * 40
    http_server.route("/big.bin", ranged(body))
    (tarva.cwd / "big.bin").write_bytes(body[:1000])
    r = tarva("-c", http_server.url("/big.bin"))
    assert r.returncode == 0, r.stderr
    assert http_server.requests[-1].header("Range") == "bytes=1000-"
    assert (r.cwd / "big.bin").read_bytes() == body


def test_spider_on_missing_page(tarva, http_server):
    http_server.route("/here", Response(200, body=b"x", headers=[("Content-Type", "text/plain")]))
    r = tarva("--spider", http_server.url("/here"))
    assert r.returncode == 0, r.stderr
    assert "Remote file exists." in r.stderr
    assert [q.method for q in http_server.requests] == ["HEAD"]
    assert not any(r.cwd.iterdir())
    r = tarva("--spider", http_server.url("/gone"))
    assert r.returncode == 8
    assert "broken link" in r.stderr


def test_random_drops_still_give_identical_file(tarva, http_server):
    rnd = random.Random(7)
    body = os.urandom(300_000)
    drops = sorted(rnd.sample(range(1, len(body)), 12))
    # each try gets some more bytes before the connection breaks
    per_try = [drops[0]] + [drops[i] - drops[i - 1] for i in range(1, len(drops))]
    route = ranged(body, drops=per_try)
    http_server.route("/f.bin", route)
    r = tarva("--tries=20", "--waitretry=0", http_server.url("/f.bin"))
    assert r.returncode == 0, r.stderr
    got = (r.cwd / "f.bin").read_bytes()
    assert hashlib.sha256(got).hexdigest() == hashlib.sha256(body).hexdigest()
    assert route.state["n"] == len(drops) + 1
    ranges = [q.header("Range") for q in http_server.requests]
    assert ranges[0] is None
    assert ranges[1:] == ["bytes=%d-" % d for d in drops]


def test_stall_longer_than_read_timeout(tarva, http_server):
    http_server.route("/slow", Response(200, headers=[("Content-Length", "100")], body=b"x" * 10,
                                        drop_after=None, stall=20))
    t0 = time.monotonic()
    r = tarva("--read-timeout=1", "--tries=2", "--waitretry=0", http_server.url("/slow"))
    assert time.monotonic() - t0 < 15
    assert r.returncode == 4, r.stderr
    assert "Read error at byte 10/100" in r.stderr
    assert len(http_server.requests) == 2
    assert http_server.requests[1].header("Range") == "bytes=10-"


def read_until(stream, marker, count, timeout=60):
    """What a child wrote to `stream` until `marker` has shown `count`
    times (or the stream ended, or time ran out)."""
    seen = b""
    deadline = time.monotonic() + timeout
    while seen.count(marker) < count and time.monotonic() < deadline:
        ready, _, _ = select.select([stream], [], [], 0.2)
        if ready:
            data = os.read(stream.fileno(), 4096)
            if not data:
                break
            seen += data
    return seen


def test_refused_port_and_retry_connrefused(tarva):
    # A socket bound but not listening keeps the port for this test and
    # refuses every connection until it listens.
    with socket.socket() as port_holder:
        port_holder.bind(("127.0.0.1", 0))
        url = "http://127.0.0.1:%d/x" % port_holder.getsockname()[1]
        r = tarva("--tries=3", "--waitretry=0", url)
        assert r.returncode == 4
        assert r.stderr.count("Connection refused") == 1

        # With --retry-connrefused the listener that appears after two
        # refused tries is reached.
        p = tarva.popen("--retry-connrefused", "--tries=10", "--waitretry=1", url,
                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            shown = read_until(p.stderr, b"Connection refused", 2)
            assert shown.count(b"Connection refused") == 2, shown
            port_holder.listen(1)
            port_holder.settimeout(60)
            c, _ = port_holder.accept()
            with c:
                c.settimeout(60)
                got = b""
                while b"\r\n\r\n" not in got:
                    data = c.recv(4096)
                    if not data:
                        break
                    got += data
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
            shown += p.stderr.read()
            assert p.wait(timeout=60) == 0, shown
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
            p.stderr.close()
    assert (tarva.cwd / "x").read_bytes() == b"ok"
    assert shown.count(b"Connection refused") >= 2, shown
    assert got.startswith(b"GET /x HTTP/1.1\r\n")


@pytest.mark.parametrize("tries", [1, 3])
def test_tries_count_exact(tarva, http_server, tries):
    http_server.route("/d", Response(200, headers=[("Content-Length", "50")], body=b"", drop_after=0))
    r = tarva("--tries=%d" % tries, "--waitretry=0", http_server.url("/d"))
    assert len(http_server.requests) == tries
    assert r.returncode == 4


def test_error_answer_is_not_retried(tarva, http_server):
    http_server.route("/busy", Response(503, body=b"later"))
    r = tarva("--tries=5", "--waitretry=0", http_server.url("/busy"))
    assert r.returncode == 8
    assert len(http_server.requests) == 1
    assert "ERROR 503" in r.stderr
    assert not (r.cwd / "busy").exists()


def test_redirections_relative_and_limit(tarva, http_server):
    http_server.route("/start", Response(302, headers=[("Location", "/dir/end.txt")]))
    http_server.route("/dir/end.txt", Response(200, body=b"end"))
    r = tarva(http_server.url("/start"))
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "start").read_bytes() == b"end"
    for i in range(25):
        http_server.route("/r%d" % i, Response(301, headers=[("Location", "/r%d" % (i + 1))]))
    r = tarva("--max-redirect=3", http_server.url("/r0"))
    assert "3 redirections exceeded." in r.stderr
    assert r.returncode == 8


def test_mixed_run_exit_status_folds(tarva, http_server):
    http_server.route("/ok", Response(200, body=b"ok"))
    refused = "http://127.0.0.1:%d/" % free_port()
    r = tarva("--tries=1", http_server.url("/missing"), refused, http_server.url("/ok"))
    assert r.returncode == 4    # network failure outranks the server error
    r = tarva("--tries=1", "http://", http_server.url("/ok"))
    assert r.returncode == 1


def test_proxy_choice_and_no_proxy(tarva, http_server):
    proxy = http_server.new()
    proxy.route("/via", Response(200, body=b"proxied"))
    target = "http://origin.invalid/via"
    r = tarva(target, env={"http_proxy": proxy.url("/")})
    assert r.returncode == 0, r.stderr
    assert proxy.requests[-1].target == target
    assert (r.cwd / "via").read_bytes() == b"proxied"
    # no_proxy by domain suffix: the origin is contacted directly
    http_server.route("/direct", Response(200, body=b"direct"))
    n = len(proxy.requests)
    r = tarva(http_server.url("/direct"), env={"http_proxy": proxy.url("/"), "no_proxy": "0.0.1"})
    assert r.returncode == 0, r.stderr
    assert len(proxy.requests) == n
    r = tarva("--no-proxy", http_server.url("/direct"), env={"http_proxy": proxy.url("/")})
    assert r.returncode == 0
    assert len(proxy.requests) == n
    r = tarva(http_server.url("/direct"), env={"http_proxy": "ftp://127.0.0.1:1/"})
    assert "Must be HTTP" in r.stderr
    assert r.returncode == 8


def test_local_copy_longer_than_remote_stays(tarva, http_server):
    # The server ignores Range and its copy is shorter than ours: nothing is
    # wrong with the transfer, and the local file is left as it is.
    http_server.route("/f", Response(200, body=b"short",
                                     headers=[("Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT")]))
    local = tarva.cwd / "f"
    local.write_bytes(b"a much longer local file")
    r = tarva("-N", "-c", "-t2", "--waitretry=0", http_server.url("/f"))
    assert r.returncode == 0, r.stderr
    assert "Read error" not in r.stderr
    assert [q.method for q in http_server.requests] == ["HEAD", "GET"]
    assert local.read_bytes() == b"a much longer local file"


@pytest.mark.parametrize("content_range", [
    "bytes 0-9223372036854775807/5",
    "bytes 5-9223372036854775807/*",
    "bytes 5-18446744073709551615/5",
    "bytes 5-1/10",
    "bytes 9-5/10",
])
def test_hostile_content_range_is_range_trouble(tarva, http_server, content_range):
    raw = ("HTTP/1.1 206 Partial\r\nContent-Range: %s\r\nContent-Length: 5\r\n\r\n56789"
           % content_range).encode()
    http_server.route("/r", Response(raw=raw, close=True))
    local = tarva.cwd / "r"
    local.write_bytes(b"01234")
    r = tarva("-c", "-t1", http_server.url("/r"))
    assert "runtime error" not in r.stderr      # the sanitizers would say so
    assert r.returncode == 4, r.stderr          # tries exceeded, nothing written
    assert local.read_bytes() == b"01234"


def test_closed_stdout_never_receives_sockets(tarva, http_server):
    http_server.route("/big", Response(200, body=b"x" * 300))
    p = tarva.popen("-O", "-", http_server.url("/big"), http_server.url("/big"),
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    preexec_fn=lambda: os.close(1))
    _, err = p.communicate(timeout=60)
    assert p.returncode == 3, err
    assert b"Cannot write to" in err
    assert all(q.raw_head.startswith(b"GET /big HTTP/1.1\r\n") for q in http_server.requests)


def test_escaped_url_with_error_answer_is_asked_once(tarva, http_server):
    r = tarva(http_server.url("/a%20b"))
    assert r.returncode == 8
    assert [q.target for q in http_server.requests] == ["/a%20b"]
    assert r.stderr.count("ERROR 404") == 1


def test_endless_informational_heads_end_the_try(tarva, http_server):
    def flood(req, sock):
        try:
            for _ in range(5000):      # far more than any real server sends
                sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        except OSError:
            pass

    http_server.route("/c", Response(handler=flood))
    r = tarva("-t1", http_server.url("/c"))
    assert r.returncode == 4
    assert "Too many informational responses." in r.stderr
