"""Transfers at once (--parallel): the same files and messages as one at a
time, never more than --host-connections connections to one host, each
transfer's lines written together, faults on one connection leaving the
others alone, the quota and the wait kept, and Ctrl-C leaving partial files
that -c continues."""

import re
import signal
import socket
import threading
import time

import pytest

from conftest import Response
from ftp_fixtures import make_file, vsftpd  # noqa: F401  (fixture)
from warc_fixtures import check_digests, warc_reader  # noqa: F401  (fixture)

STAMP = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d")
RATE = re.compile(r"\([\d.]+ [KMG]?B/s\)")


def masked(text):
    """Output with its clock readings blanked: times and rates vary."""
    text = STAMP.sub("DATE", text)
    text = RATE.sub("(RATE)", text)
    text = re.sub(r"(\d+%) +\S+=\S+", r"\1 GAUGE", text)
    return re.sub(r"Total wall clock time: .*|in [\d.]+m?s", "TIME", text)


class CountingServer:
    """Serves /fN (N bytes of a letter) on HOST with each answer held back
    by DELAY, and counts the connections open at once: the peer side of
    the per-host limit.  Keeps connections open between requests."""

    def __init__(self, host, delay=0.2, size=2000):
        self.host, self.delay, self.size = host, delay, size
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.lock = threading.Lock()
        self.open = self.most = self.accepted = 0
        self.starts = []          # (time, path) of every request
        self.stopping = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def url(self, path):
        return "http://%s:%d%s" % (self.host, self.port, path)

    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with self.lock:
                self.open += 1
                self.accepted += 1
                self.most = max(self.most, self.open)
            threading.Thread(target=self._conn, args=(conn,), daemon=True).start()

    def _conn(self, conn):
        conn.settimeout(20)
        buf = b""
        try:
            while not self.stopping.is_set():
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(4096)
                    if not data:
                        return
                    buf += data
                head, buf = buf.split(b"\r\n\r\n", 1)
                path = head.split(b" ")[1].decode()
                with self.lock:
                    self.starts.append((time.monotonic(), path))
                time.sleep(self.delay)
                body = (path[-1] * self.size).encode()
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                             b"Content-Length: %d\r\n\r\n" % len(body) + body)
        except OSError:
            pass
        finally:
            conn.close()
            with self.lock:
                self.open -= 1

    def stop(self):
        self.stopping.set()
        self.sock.close()


@pytest.fixture
def counting():
    servers = []

    def make(host, **kw):
        s = CountingServer(host, **kw)
        servers.append(s)
        return s

    yield make
    for s in servers:
        s.stop()


def write_list(tarva, urls, name="list.txt"):
    path = tarva.cwd / name
    path.write_text("".join(u + "\n" for u in urls))
    return path


def test_parallel_one_is_the_run_without_it(tarva, nginx):
    # Same requests in the same order, same messages, same files.
    n = nginx()
    for i in range(5):
        (n.root / ("f%d.txt" % i)).write_text("file %d\n" % i * (i + 1))
    listing = write_list(tarva, [n.url("/f%d.txt" % i) for i in range(5)] + [n.url("/none")])
    runs = []
    for extra in ([], ["--parallel=1"], ["-e", "parallel=1"]):
        out = tarva.cwd / ("out%d" % len(runs))
        out.mkdir()
        r = tarva(*extra, "-i", listing, cwd=out)
        log = n.read_log()
        requests = [line.split('"')[1] for line in log.splitlines()]
        runs.append((r.returncode, masked(r.stderr), requests[-6:],
                     sorted(p.name for p in out.iterdir())))
    assert runs[0][2] == ["GET /f%d.txt HTTP/1.1" % i for i in range(5)] + ["GET /none HTTP/1.1"]
    assert runs[1] == runs[0]
    assert runs[2] == runs[0]


@pytest.mark.parametrize("host_connections", [1, 2, 3])
def test_per_host_limit_and_whole_messages(tarva, counting, host_connections):
    # Two hosts on their own loopback addresses, eight transfers at once:
    # neither ever sees more than its limit of connections, both files
    # sets arrive whole, and each transfer's lines come out together.
    a, b = counting("127.0.0.2"), counting("127.0.0.3")
    urls = [s.url("/%s%d%s" % (s.host[-1], i, "xyz"[i % 3])) for i in range(8) for s in (a, b)]
    listing = write_list(tarva, urls)
    r = tarva("--parallel=8", "--host-connections=%d" % host_connections, "-i", listing)
    assert r.returncode == 0, r.stderr
    for s in (a, b):
        assert 1 <= s.most <= host_connections, (s.host, s.most)
        assert sorted(p for _, p in s.starts) == sorted(u.split(str(s.port))[1] for u in urls
                                                        if s.host in u), "each fetched once"
    if host_connections > 1:
        assert max(a.most, b.most) > 1, "transfers ran at once"
    for u in urls:
        name = u.rsplit("/", 1)[1]
        assert (tarva.cwd / name).read_text() == name[-1] * 2000
    # Every block: "--DATE--  URL" then its lines up to its "saved" line,
    # all naming that URL's file alone.
    text = masked(r.stderr).split("FINISHED --")[0]
    blocks = re.findall(r"^--DATE--  (\S+)\n(.*?)(?=^--DATE--|\Z)", text, re.S | re.M)
    assert sorted(u for u, _ in blocks) == sorted(urls)
    for u, body in blocks:
        name = u.rsplit("/", 1)[1]
        assert "Saving to: '%s'" % name in body, body
        assert re.search(r"'%s' saved \[2000/2000\]" % name, body), body
        assert "--DATE--" not in body


def test_one_name_from_many_hosts_gives_each_its_own_file(tarva, http_server):
    # Eight transfers pick a local name at once: each must get a name of
    # its own (same, same.1, ...) on its first try, none overwriting another.
    servers = [http_server] + [http_server.new("127.0.0.%d" % k) for k in range(2, 9)]
    for k, s in enumerate(servers):
        s.route("/same", Response(body=b"host %d\n" % k, delay=0.2))
    r = tarva("-nv", "--parallel=8", "-i", write_list(tarva, [s.url("/same") for s in servers]))
    assert r.returncode == 0, r.stderr
    assert "sprung into existence" not in r.stderr
    files = sorted(p.name for p in tarva.cwd.iterdir() if p.name.startswith("same"))
    assert files == ["same"] + ["same.%d" % k for k in range(1, 8)]
    bodies = sorted((tarva.cwd / f).read_bytes() for f in files)
    assert bodies == sorted(b"host %d\n" % k for k in range(8))
    assert all(len(s.requests) == 1 for s in servers)


def test_nonverbose_one_line_per_file(tarva, nginx):
    n = nginx()
    names = ["p%02d.txt" % i for i in range(30)]
    for name in names:
        (n.root / name).write_text(name * 50)
    r = tarva("-nv", "--parallel=6", "-i", write_list(tarva, [n.url("/" + x) for x in names]))
    assert r.returncode == 0, r.stderr
    lines = r.stderr.splitlines()
    line = re.compile(r'^DATE URL:(\S+) \[(\d+)/(\d+)\] -> "(\S+)" \[1\]$')
    got = [line.match(STAMP.sub("DATE", x)) for x in lines if "URL:" in x]
    assert all(got), lines
    assert sorted(m.group(4) for m in got) == names
    assert all(m.group(1).endswith("/" + m.group(4)) for m in got)
    assert len([x for x in lines if "URL:" in x]) == len(names)
    assert "Downloaded: 30 files" in r.stderr


def test_faults_on_some_connections_leave_the_others_alone(tarva, http_server):
    # One answer stalls mid-body until the read timeout, one connection is
    # dropped mid-body, one URL answers 503 for good; the rest arrive, the
    # stalled and dropped ones are retried and arrive whole too.
    body = b"0123456789" * 500
    http_server.route("/stall", Response(body=body, drop_after=200, stall=30),
                      Response(body=body))
    http_server.route("/drop", Response(body=body, drop_after=1000), Response(body=body))
    http_server.route("/busy", Response(503, body=b"busy\n"))
    for i in range(6):
        http_server.route("/ok%d" % i, Response(body=body, delay=0.1))
    names = ["stall", "drop", "busy"] + ["ok%d" % i for i in range(6)]
    listing = write_list(tarva, [http_server.url("/" + x) for x in names])
    r = tarva("--parallel=4", "--read-timeout=2", "--tries=3", "--waitretry=0", "-i", listing,
              timeout=60)
    assert r.returncode == 8, r.stderr   # the 503, as one at a time
    for name in names:
        if name == "busy":
            assert not (tarva.cwd / name).exists()
        else:
            assert (tarva.cwd / name).read_bytes() == body, name
    assert "503 Service Unavailable" in r.stderr
    # The stalled transfer ended last: the others did not wait for it.
    saved = re.findall(r"'(\w+)' saved", r.stderr)
    assert saved[-1] == "stall", saved
    # The 503 is not retried as a transient failure would be... it is, as
    # one at a time does; either way it is asked for no more than --tries.
    assert sum(1 for q in http_server.requests if q.target == "/busy") <= 3


def test_quota_stops_new_transfers(tarva, nginx):
    n = nginx()
    for i in range(20):
        (n.root / ("q%02d" % i)).write_bytes(b"q" * 10000)
    listing = write_list(tarva, [n.url("/q%02d" % i) for i in range(20)])
    workers = 4
    r = tarva("-nv", "--parallel=%d" % workers, "-Q", "25k", "-i", listing)
    saved = [p for p in tarva.cwd.iterdir() if p.name.startswith("q")]
    # One at a time stops after the third file (30,000 > 25,000 bytes);
    # at most what was in flight is added.
    assert 3 <= len(saved) <= 3 + workers - 1, len(saved)
    assert all(p.read_bytes() == b"q" * 10000 for p in saved)
    assert "Download quota of 25K EXCEEDED!" in r.stderr


def test_wait_spaces_requests_to_each_host(tarva, counting):
    a, b = counting("127.0.0.2", delay=0), counting("127.0.0.3", delay=0)
    urls = [s.url("/w%d" % i) for i in range(4) for s in (a, b)]
    r = tarva("-nv", "--parallel=4", "--wait=0.5", "-i", write_list(tarva, urls))
    assert r.returncode == 0, r.stderr
    for s in (a, b):
        times = sorted(t for t, _ in s.starts)
        assert len(times) == 4, (s.starts, r.stderr)
        gaps = [y - x for x, y in zip(times, times[1:])]
        # Less a little for the way from the decision to the server.
        assert min(gaps) >= 0.45, (s.host, gaps)


def test_random_wait_keeps_at_least_half_the_wait(tarva, counting):
    a = counting("127.0.0.2", delay=0)
    r = tarva("-nv", "--parallel=3", "--wait=0.4", "--random-wait",
              "-i", write_list(tarva, [a.url("/r%d" % i) for i in range(5)]))
    assert r.returncode == 0, r.stderr
    times = sorted(t for t, _ in a.starts)
    assert min(y - x for x, y in zip(times, times[1:])) >= 0.17


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_signal_stops_every_transfer_and_c_continues(tarva, http_server, sig):
    # Two small files arrive; three more stall after part of their body.
    # The signal ends the run at once with its summary; -c then fetches
    # only the rest of each partial file.
    body = bytes(range(256)) * 40
    names = ["done0", "done1", "part0", "part1", "part2"]
    for name in names[:2]:
        http_server.route("/" + name, Response(body=body))
    for name in names[2:]:
        http_server.route("/" + name, Response(body=body, drop_after=3000, stall=60))
    listing = write_list(tarva, [http_server.url("/" + x) for x in names])
    p = tarva.popen("--parallel=5", "-i", listing, stdout=subprocess_devnull(),
                    stderr=open(tarva.cwd / "stderr.txt", "wb"))
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        sizes = [(tarva.cwd / x).stat().st_size if (tarva.cwd / x).exists() else 0
                 for x in names]
        if sizes[:2] == [len(body)] * 2 and all(s > 0 for s in sizes[2:]):
            break
        time.sleep(0.05)
    time.sleep(0.2)
    p.send_signal(sig)
    p.wait(timeout=10)
    err = (tarva.cwd / "stderr.txt").read_text()
    assert "FINISHED --" in err and "Downloaded: 2 files" in err, err
    partial = {x: (tarva.cwd / x).read_bytes() for x in names[2:]}
    for x, got in partial.items():
        assert 0 < len(got) < len(body) and body.startswith(got), x

    # The server now answers ranges; -c asks each partial file for its rest.
    for name in names[2:]:
        http_server.route("/" + name, lambda req: ranged_answer(req, body))
    r = tarva("-c", "--parallel=3", "-i", listing)
    assert r.returncode == 0, r.stderr
    for x in names:
        assert (tarva.cwd / x).read_bytes() == body, x
    ranges = [q.header("Range") for q in http_server.requests if q.target.startswith("/part")]
    assert sorted(ranges[-3:]) == sorted("bytes=%d-" % len(partial[x]) for x in names[2:])


def subprocess_devnull():
    import subprocess
    return subprocess.DEVNULL


def ranged_answer(req, body):
    rng = req.header("Range")
    if not rng:
        return Response(body=body)
    start = int(rng.split("=")[1].split("-")[0])
    return Response(206, body=body[start:], headers=[
        ("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))])


def site(root, pages, other=None, per_page=6):
    """PAGES linked pages under ROOT/s/, a few of them in a directory
    robots.txt forbids; with OTHER (a base URL), links to that host too."""
    (root / "s" / "private").mkdir(parents=True, exist_ok=True)
    (root / "robots.txt").write_text("User-agent: *\nDisallow: /s/private/\n")
    for i in range(pages):
        links = ['<a href="/s/p%d.html">p</a>' % ((i * k + 1) % pages) for k in range(1, per_page)]
        links.append('<a href="/s/private/x%d.html">x</a>' % (i % 3))
        links.append('<img src="/s/i%d.png">' % (i % 4))
        if other:
            links.append('<a href="%s/s/p%d.html">o</a>' % (other, i % pages))
        (root / "s" / ("p%d.html" % i)).write_text(
            "<html><body>%s</body></html>\n" % "\n".join(links))
        (root / "s" / "private" / ("x%d.html" % (i % 3))).write_text("private\n")
    for k in range(4):
        (root / "s" / ("i%d.png" % k)).write_bytes(bytes([k]) * 300)


def requests_of(n):
    return [line.split('"')[1].split()[1] for line in n.read_log().splitlines()]


def tree(top):
    return {str(p.relative_to(top)): p.read_bytes() for p in top.rglob("*") if p.is_file()}


@pytest.mark.parametrize("flags", [["-l", "inf"], ["-l", "2"], ["-l", "1", "-p"], ["-l", "inf", "-k"]])
def test_recursion_saves_what_one_at_a_time_saves(tarva, nginx, flags):
    # The same requests once each, robots.txt right after the start page,
    # and byte for byte the same tree (links converted alike with -k).
    n = nginx()
    site(n.root, 40)
    trees, asked = [], []
    for workers in (1, 6):
        out = tarva.cwd / ("w%d" % workers)
        out.mkdir()
        r = tarva("-r", "-nv", *flags, "--parallel=%d" % workers, n.url("/s/p0.html"), cwd=out)
        assert r.returncode == 0, r.stderr
        asked.append(requests_of(n)[sum(len(a) for a in asked):])
        trees.append(tree(out))
    one, many = asked
    assert many[:2] == ["/s/p0.html", "/robots.txt"]
    assert len(many) == len(set(many)), "nothing fetched twice"
    assert sorted(many) == sorted(one)
    assert not any("/private/" in a for a in many)
    assert trees[1] == trees[0]


def test_recursion_over_two_hosts_asks_robots_first(tarva, nginx):
    a = nginx(host="127.0.0.2")
    b = nginx(host="127.0.0.3")
    site(a.root, 20, other=b.url("").rstrip("/"))
    site(b.root, 20, other=a.url("").rstrip("/"))
    r = tarva("-r", "-nv", "-H", "-D", "127.0.0.2,127.0.0.3", "-l", "inf",
              "--parallel=8", "--host-connections=2", a.url("/s/p0.html"))
    assert r.returncode == 0, r.stderr
    got_a, got_b = requests_of(a), requests_of(b)
    assert got_a[:2] == ["/s/p0.html", "/robots.txt"]
    assert got_b[0] == "/robots.txt"
    for got in (got_a, got_b):
        assert got.count("/robots.txt") == 1
        assert len(got) == len(set(got))
        assert len(got) == 1 + 20 + 4   # robots, pages, images


def test_status_line_on_a_terminal(tarva, http_server):
    # On a terminal one line tells files done and queued, bytes, rate and
    # transfers running; it is blanked before the summary.
    import os
    import pty
    import subprocess
    for i in range(6):
        http_server.route("/t%d" % i, Response(body=b"t" * 5000, delay=0.3))
    listing = write_list(tarva, [http_server.url("/t%d" % i) for i in range(6)])
    master, slave = pty.openpty()
    env = dict(tarva.env, TERM="xterm", COLUMNS="100")
    p = subprocess.Popen([__import__("conftest").TARVA_BIN, "--parallel=2", "--show-progress",
                          "-nv", "-i", str(listing)], cwd=str(tarva.cwd), env=env,
                         stdin=slave, stdout=slave, stderr=slave)
    os.close(slave)
    data = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    p.wait(timeout=30)
    os.close(master)
    text = data.decode("utf-8", "replace")
    assert p.returncode == 0, text
    lines = re.findall(r"\r(\d+) done, (\d+) queued, [\d.]+[KMG]?, [\d.]+[KMG]?/s, (\d+) active", text)
    assert lines, text
    assert all(int(active) <= 2 for _, _, active in lines)
    assert ("6", "0", "0") in lines
    # Blanked before the summary; every file's line starts at the margin.
    before = text.split("FINISHED --")[0]
    assert re.search(r"\r +\r$", before), repr(before[-200:])
    assert text.count(" URL:") == 6
    assert not re.search(r"active *\d{4}-\d\d-\d\d", text), "a file line glued to the status line"


def test_shared_state_of_a_run(tarva, nginx, warc_reader):
    # Twelve transfers at a time share the cookie jar, the archive and its
    # index, time-stamping and backups; each comes out as one at a time
    # would leave it.
    n = nginx(extra_server='location ~ ^/c(\\d+)$ { add_header Set-Cookie "k$1=v$1; Path=/"; }')
    names = ["c%d" % i for i in range(12)]
    for i, name in enumerate(names):
        (n.root / name).write_bytes(bytes([65 + i]) * (3000 + 500 * i))
    listing = write_list(tarva, [n.url("/" + x) for x in names])
    first = tarva("-nv", "--parallel=6", "--save-cookies=jar.txt", "--keep-session-cookies", "--warc-file=one",
                  "--warc-cdx", "-N", "-i", listing)
    assert first.returncode == 0, first.stderr
    jar = (tarva.cwd / "jar.txt").read_text()
    assert sorted(re.findall(r"\tk(\d+)\tv\1$", jar, re.M), key=int) == [str(i) for i in range(12)]
    records = warc_reader(tarva.cwd / "one.warc.gz")
    check_digests(records)
    responses = {r["fields"]["warc-target-uri"]: r for r in records if r["type"] == "response"}
    requests = {r["fields"]["warc-record-id"]: r for r in records if r["type"] == "request"}
    assert sorted(responses) == sorted(n.url("/" + x) for x in names)
    for uri, r in responses.items():
        req = requests[r["fields"]["warc-concurrent-to"]]
        assert req["fields"]["warc-target-uri"] == uri, "request and response of one exchange"
    cdx = [l for l in (tarva.cwd / "one.cdx").read_text().splitlines() if not l.startswith(" CDX")]
    assert len(cdx) == 12 and all(len(l.split(" ")) == 11 for l in cdx)
    assert sorted(l.split(" ")[0] for l in cdx) == sorted(responses)

    # Again with -N: nothing newer, nothing fetched; and a deduplicating
    # archive of all twelve refers each to its first record.
    again = tarva("-nv", "--parallel=6", "-N", "-i", listing)
    assert again.returncode == 0, again.stderr
    assert "URL:" not in again.stderr
    dedup = tarva("-nv", "--parallel=6", "--backups=1", "--warc-file=two",
                  "--warc-dedup=one.cdx", "-i", listing)
    assert dedup.returncode == 0, dedup.stderr
    two = warc_reader(tarva.cwd / "two.warc.gz")
    revisits = {r["fields"]["warc-target-uri"]: r for r in two if r["type"] == "revisit"}
    assert sorted(revisits) == sorted(responses)
    for uri, r in revisits.items():
        assert r["fields"]["warc-refers-to"] == responses[uri]["fields"]["warc-record-id"]
    for i, name in enumerate(names):
        body = bytes([65 + i]) * (3000 + 500 * i)
        assert (tarva.cwd / name).read_bytes() == body
        assert (tarva.cwd / (name + ".1")).read_bytes() == body, "the backup of each"


def test_ftp_files_of_a_list_at_once(tarva, vsftpd):
    # FTP transfers side by side, each on its own control connection.
    srv = vsftpd()
    datas = {"f%d.bin" % i: make_file(srv.root / "pub" / ("f%d.bin" % i), 40000 + i, seed=i)
             for i in range(8)}
    r = tarva("-nv", "--parallel=4", "--host-connections=4", "-i",
              write_list(tarva, [srv.url("/pub/" + x) for x in datas]))
    assert r.returncode == 0, r.stderr
    for name, data in datas.items():
        assert (tarva.cwd / name).read_bytes() == data, name
    assert len(re.findall(r'(?m)^\S+ \S+ URL: \S+ \[\d+\] -> "f\d\.bin" \[1\]$', r.stderr)) == 8, \
        r.stderr


@pytest.mark.parametrize("flags, to_log", [(["-q"], False), (["-o", "log.txt"], True),
                                           (["-nv", "-a", "log.txt"], True)])
def test_quiet_and_log_file_as_one_at_a_time(tarva, nginx, flags, to_log):
    n = nginx()
    for i in range(10):
        (n.root / ("l%d" % i)).write_text("l%d\n" % i)
    r = tarva(*flags, "--parallel=4", "-i", write_list(tarva, [n.url("/l%d" % i) for i in range(10)]))
    assert r.returncode == 0
    assert r.stderr == ""
    if to_log:
        log = (tarva.cwd / "log.txt").read_text()
        assert len(re.findall(r"saved \[3/3\]|\[3/3\] -> ", log)) == 10, log
        assert log.rstrip().splitlines()[-1].startswith("Downloaded: 10 files")


def test_recursion_quota_overshoots_by_what_was_in_flight(tarva, nginx):
    n = nginx()
    site(n.root, 60)
    counts = []
    for workers in (1, 4):
        out = tarva.cwd / ("q%d" % workers)
        out.mkdir()
        r = tarva("-r", "-nv", "-Q", "5k", "--parallel=%d" % workers, n.url("/s/p0.html"), cwd=out)
        assert "Download quota of 5.0K EXCEEDED!" in r.stderr or \
            "Download quota of 5K EXCEEDED!" in r.stderr, r.stderr
        counts.append(len([p for p in out.rglob("*") if p.is_file()]))
    # Up to the other three transfers that were running, and the robots.txt
    # a commit may fetch outside the slots.
    assert counts[0] <= counts[1] <= counts[0] + 4, counts
