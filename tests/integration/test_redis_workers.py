"""One crawl, many workers: three tarva processes share their crawl state in
a redis-server of the test's own and mirror a generated nginx site
together.  Run as root, each worker has a network namespace and an address
of its own; otherwise they are plain processes.  Together they fetch each
URL once, archive each once (each into WARC and CDX files of its own) and
leave the files one worker alone leaves; a worker killed mid-crawl has its
share finished by the others.  Start-up refusals and a server lost
mid-crawl end the run with the statuses a network, credential or usage
problem gives."""

import os
import random
import shutil
import signal
import subprocess
import time

import pytest

from conftest import TARVA_BIN, free_port, stop_process, wait_for_port
from recursive_fixtures import assert_each_once, make_site
from warc_fixtures import check_digests, warc_reader  # noqa: F401

REDIS = shutil.which("redis-server") or "/usr/bin/redis-server"
WORKERS = 3


# ------------------------------------------------------------ redis-server

class Redis:
    """redis-server on a free port of HOST, nothing saved; it ends by
    itself after ten minutes whatever happens to the test."""

    def __init__(self, base, host="127.0.0.1", extra=()):
        self.host = host
        self.port = free_port(host)
        base.mkdir(parents=True, exist_ok=True)
        self.proc = subprocess.Popen(
            ["timeout", "600", REDIS, "--port", str(self.port), "--bind", host, "--save", "",
             "--appendonly", "no", "--dir", str(base),
             # Only the test's own bridge reaches it; the workers in their
             # namespaces are not loopback clients.
             "--protected-mode", "no", *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, host, proc=self.proc)

    def url(self, name, auth=""):
        return "redis://%s%s:%d/%s" % (auth, self.host, self.port, name)

    def command(self, *args):
        """One command through redis-cli; its reply as text."""
        p = subprocess.run(["redis-cli", "-h", self.host, "-p", str(self.port), *args],
                           capture_output=True, text=True, timeout=10)
        return p.stdout.strip()

    def stop(self):
        stop_process(self.proc)


# ------------------------------------------------------------------ lanes

class Lanes:
    """Where the workers run.  As root: a bridge with the servers' address
    and one network namespace a worker, each with an address of its own on
    that bridge.  Otherwise every worker runs on the loopback address."""

    def __init__(self):
        self.prefixes = [[] for _ in range(WORKERS)]
        self.server_host = "127.0.0.1"
        self.namespaces = []
        self.bridge = None
        if os.geteuid() == 0 and shutil.which("ip"):
            try:
                self._build()
            except subprocess.CalledProcessError:
                self.close()
                self.prefixes = [[] for _ in range(WORKERS)]
                self.server_host = "127.0.0.1"

    def _build(self):
        tag = os.getpid() % 200 + 20
        net = "10.233.%d" % tag
        self.bridge = "tvbr%d" % tag

        def ip(*a):
            subprocess.run(["ip", *a], check=True, capture_output=True)

        ip("link", "add", self.bridge, "type", "bridge")
        ip("addr", "add", net + ".1/24", "dev", self.bridge)
        ip("link", "set", self.bridge, "up")
        for i in range(WORKERS):
            ns = "tarva-w%d-%d" % (i, os.getpid())
            ip("netns", "add", ns)
            self.namespaces.append(ns)
            host_end, ns_end = "tv%dh%d" % (tag, i), "tv%dn%d" % (tag, i)
            ip("link", "add", host_end, "type", "veth", "peer", "name", ns_end, "netns", ns)
            ip("link", "set", host_end, "master", self.bridge, "up")
            ip("-n", ns, "addr", "add", "%s.%d/24" % (net, 11 + i), "dev", ns_end)
            ip("-n", ns, "link", "set", ns_end, "up")
            ip("-n", ns, "link", "set", "lo", "up")
            self.prefixes[i] = ["ip", "netns", "exec", ns]
        self.server_host = net + ".1"
        self.worker_hosts = ["%s.%d" % (net, 11 + i) for i in range(WORKERS)]

    def close(self):
        for ns in self.namespaces:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        if self.bridge:
            subprocess.run(["ip", "link", "del", self.bridge], capture_output=True)
        self.namespaces = []
        self.bridge = None


@pytest.fixture(scope="module")
def lanes():
    lanes = Lanes()
    yield lanes
    lanes.close()


@pytest.fixture
def redis(tmp_path, lanes):
    started = []

    def start(**kw):
        r = Redis(tmp_path / ("redis%d" % len(started)), host=kw.pop("host", lanes.server_host), **kw)
        started.append(r)
        return r

    yield start
    for r in started:
        r.stop()


def worker(tarva, lanes, i, args, cwd):
    cwd.mkdir(parents=True, exist_ok=True)
    return subprocess.Popen([*lanes.prefixes[i], TARVA_BIN, *map(str, args)], env=tarva.env,
                            cwd=str(cwd), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)


# ------------------------------------------------------------------ the site

def write_site(site, pages=150):
    """Pages linking forward and back, with a stylesheet and images; the
    bodies are large enough, and served slowly enough, that the workers
    overlap."""
    rng = random.Random(11)
    files = {"index.html": '<a href="p0.html">start</a>',
             "s.css": "body { background: url(img/bg.bin) }",
             "img/bg.bin": rng.randbytes(20_000)}
    for i in range(pages):
        links = "".join('<a href="p%d.html">p%d</a>\n' % (j, j)
                        for j in ((i * 7 + k) % pages for k in (1, 2, 3)))
        files["p%d.html" % i] = (
            "<html><head><link rel=stylesheet href=s.css></head><body>%s"
            "<img src=img/i%d.bin>%s</body></html>" % (links, i % 20, "." * 30_000))
    for j in range(20):
        files["img/i%d.bin" % j] = rng.randbytes(40_000)
    site.write(files)


def tree(root, skip=("crawl",)):
    """{relative path: bytes} of every file under ROOT but the archives."""
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            if n.startswith(skip) or n == ".tarva-crawl-tree":
                continue
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def cdx_urls(paths):
    urls = []
    for p in paths:
        lines = p.read_text().splitlines()
        assert lines and lines[0].startswith(" CDX"), p
        urls += [line.split(" ")[0] for line in lines[1:] if line]
    return urls


CRAWL = ["-r", "-l", "inf", "-nH", "-nv", "--warc-file=crawl", "--warc-cdx", "--no-warc-compression"]


@pytest.fixture
def mirror(tarva, nginx, tmp_path, lanes):
    """The site, and the tree one worker alone makes of it."""
    site = make_site(nginx, tmp_path, host=lanes.server_host,
                     extra_server="location / { limit_rate 2m; }")
    write_site(site)
    ref = tmp_path / "ref"
    ref.mkdir()
    r = tarva("-r", "-l", "inf", "-nH", "-nv", site.url("/"), cwd=ref, timeout=300)
    assert r.returncode == 0, r.output
    expected = tree(ref)
    assert len(expected) > 170
    site.clear_log()
    return site, expected


def run_workers(tarva, lanes, site, state_url, tmp_path, extra=(), kill_first_after=None):
    procs = [worker(tarva, lanes, i, [*CRAWL, *extra, "--crawl-state=" + state_url, site.url("/")],
                    tmp_path / ("w%d" % i))
             for i in range(WORKERS)]
    killed = None
    if kill_first_after is not None:
        # Once the first worker has saved a few files, it dies.
        first = tmp_path / "w0"
        for _ in range(600):
            if len([p for p in first.rglob("*.html")]) >= kill_first_after or procs[0].poll() is not None:
                break
            time.sleep(0.02)
        assert procs[0].poll() is None, "the first worker ended before it could be killed"
        procs[0].send_signal(signal.SIGKILL)
        killed = procs[0]
    outputs = []
    for p in procs:
        out, _ = p.communicate(timeout=300)
        outputs.append(out.decode("utf-8", "replace"))
    return procs, outputs, killed


def test_three_workers_fetch_each_url_once_and_make_one_mirror(
        tarva, lanes, redis, mirror, tmp_path, warc_reader):  # noqa: F811
    site, expected = mirror
    r = redis()
    procs, outputs, _ = run_workers(tarva, lanes, site, r.url("site"), tmp_path)
    for p, out in zip(procs, outputs):
        assert p.returncode == 0, out

    trees = [tree(tmp_path / ("w%d" % i)) for i in range(WORKERS)]
    union = {}
    for t in trees:
        assert not set(t) & set(union), "saved by two workers: %s" % sorted(set(t) & set(union))
        union.update(t)
    assert union == expected
    # Work was shared out, not done by the first worker to start.
    assert sum(1 for t in trees if t) >= 2, [len(t) for t in trees]

    uris = site.uris()
    assert_each_once(uris)
    assert {u for u in uris if u != "/robots.txt"} == {"/" + p.replace(os.sep, "/").replace("index.html", "") for p in expected}
    assert uris.count("/robots.txt") == 1

    # Each worker archived into files of its own; together they list
    # every URL once.
    cdx = sorted(tmp_path.glob("w*/crawl-*.cdx"))
    warcs = sorted(tmp_path.glob("w*/crawl-*.warc"))
    assert len(warcs) == WORKERS and len(cdx) == WORKERS
    archived = cdx_urls(cdx)
    assert_each_once(archived)
    assert {u.split(str(site.server.port), 1)[1] for u in archived} == set(uris)
    records = warc_reader(*warcs)
    check_digests(records)
    targets = [dict(rec["headers"]).get("WARC-Target-URI") for rec in records if rec["type"] == "response"]
    assert_each_once(targets)
    assert sorted(targets) == sorted(archived)


def test_a_killed_worker_has_its_share_finished_by_the_others(
        tarva, lanes, redis, mirror, tmp_path, warc_reader):  # noqa: F811
    site, expected = mirror
    r = redis()
    procs, outputs, killed = run_workers(tarva, lanes, site, r.url("site?lease=3"), tmp_path,
                                         kill_first_after=5)
    for p, out in zip(procs[1:], outputs[1:]):
        assert p.returncode == 0, out

    # The survivors' files and the complete ones of the killed worker make
    # the mirror; what it had in flight was fetched again by another.
    union = {}
    for i in range(WORKERS):
        union.update({k: v for k, v in tree(tmp_path / ("w%d" % i)).items() if v == expected.get(k)})
    assert union == expected

    uris = site.uris()
    again = sorted({u for u in uris if uris.count(u) > 1})
    assert len(again) <= 1, "fetched twice beyond the one in flight: %s" % again
    assert set(uris) >= {"/" + p.replace("index.html", "") for p in expected}

    survivors = sorted(p for p in tmp_path.glob("w*/crawl-*.warc") if not p.parent.name == "w0")
    records = warc_reader(*survivors)
    check_digests(records)
    archived = cdx_urls(sorted(p for p in tmp_path.glob("w*/crawl-*.cdx") if p.parent.name != "w0"))
    assert_each_once(archived)


# ------------------------------------------------------------------ faults

def test_start_up_refusals(tarva, redis, tmp_path, lanes):
    r = redis(host="127.0.0.1")
    r.command("SET", "other:config", "x")
    r.command("SET", "shaped:format", "tarva crawl state, format 1")
    r.command("SET", "shaped:shape", "--level\n")
    dead = "redis://127.0.0.1:%d/x" % free_port()
    url = "http://127.0.0.1:9/"
    cases = [
        # (state URL, status, words of the message)
        (dead, 4, "Cannot reach the crawl state"),
        (r.url("other"), 2, "is not a crawl state"),
        (r.url("shaped"), 2, "belongs to a crawl with other options"),
        ("redis://127.0.0.1:0/x", 2, "bad port number"),
        ("redis://:pw@127.0.0.1:1/x?db=1", 2, "unknown parameter"),
    ]
    for state, status, words in cases:
        res = tarva("-r", "--crawl-state=" + state, url)
        assert res.returncode == status, (state, res.output)
        assert words in res.output, (state, res.output)
        assert ":pw@" not in res.output
    assert r.command("GET", "other:config") == "x"
    assert r.command("GET", "shaped:shape") == "--level"


def test_credentials_from_the_url_or_netrc_and_never_shown(tarva, redis, tmp_path, nginx):
    r = redis(host="127.0.0.1", extra=("--requirepass", "s3cr3t-pw"))
    site = make_site(nginx, tmp_path)
    site.write({"index.html": "hello"})
    base = ["-r", "-nv", site.url("/")]
    res = tarva(*base, "--crawl-state=" + r.url("c"))
    assert res.returncode == 6, res.output
    res = tarva(*base, "--crawl-state=" + r.url("c", auth=":wrong-pw@"))
    assert res.returncode == 6 and "*password*" in res.output, res.output
    (tarva.home / ".netrc").write_text("machine 127.0.0.1 login default password s3cr3t-pw\n")
    os.chmod(tarva.home / ".netrc", 0o600)
    res = tarva(*base, "--crawl-state=" + r.url("c"))
    assert res.returncode == 0, res.output
    for secret in ("s3cr3t-pw", "wrong-pw"):
        assert secret not in res.output


def test_link_conversion_needs_one_tree(tarva, redis, tmp_path, nginx):
    r = redis(host="127.0.0.1")
    site = make_site(nginx, tmp_path)
    site.write({"index.html": '<a href="a.html">a</a>', "a.html": "a"})
    args = ["-r", "-k", "-nv", "-P", "mirror", "--crawl-state=" + r.url("k"), site.url("/")]
    first = tmp_path / "first"
    first.mkdir()
    assert tarva(*args, cwd=first).returncode == 0
    # Another directory that goes by the same name is not the crawl's tree.
    other = tmp_path / "other"
    other.mkdir()
    res = tarva(*args, cwd=other)
    assert res.returncode == 2, res.output
    assert "needs one tree on one disk" in res.output
    assert not (other / "mirror").exists() or not any((other / "mirror").rglob("*.html"))
    # The same directory is.
    assert tarva(*args, cwd=first).returncode == 0


def test_a_server_lost_mid_crawl_stops_the_worker_after_its_tries(tarva, redis, tmp_path, nginx):
    r = redis(host="127.0.0.1")
    site = make_site(nginx, tmp_path, extra_server="location / { limit_rate 100k; }")
    write_site(site, pages=40)
    p = tarva.popen("-r", "-nv", "--tries=2", "--waitretry=1", "--crawl-state=" + r.url("lost"),
                    site.url("/"), stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    for _ in range(500):
        if any(tarva.cwd.rglob("p*.html")):
            break
        time.sleep(0.02)
    r.stop()
    out, _ = p.communicate(timeout=120)
    out = out.decode("utf-8", "replace")
    assert p.returncode == 4, out
    assert "Giving up on the crawl state" in out
    assert out.count("retrying") >= 1
