"""A crawl kept in a state file: killed at random moments and continued,
it ends with the tree an uninterrupted run makes and fetches nothing twice
but what was in flight; state files that cannot serve stop the run before
any request."""

import fcntl
import os
import random
import resource
import signal
import subprocess
import time

import pytest

from recursive_fixtures import make_site, site  # noqa: F401

KILLS = 10


def write_site(site, pages=120, blobs=12, blob_size=300_000):
    """Pages linking forward and back, each with a stylesheet and an image;
    the images are large enough for a kill to land inside a transfer."""
    rng = random.Random(7)
    files = {"index.html": '<a href="p0.html">start</a> <a href="sub/">dir</a>',
             "sub/index.html": '<a href="../p1.html">up</a>',
             "sub/s.css": "body { background: url(i0.bin) }\n@import 'more.css';",
             "sub/more.css": "p { background: url(i1.bin) }"}
    for i in range(pages):
        links = "".join('<a href="p%d.html">p%d</a>\n' % (j, j)
                        for j in ((i * 7 + k) % pages for k in (1, 2, 3)))
        files["p%d.html" % i] = (
            "<html><head><link rel=stylesheet href=sub/s.css></head><body>%s"
            "<img src=sub/i%d.bin><a href='http://127.0.0.1:9/outside.html'>out</a>"
            "</body></html>" % (links, i % blobs))
    for j in range(blobs):
        files["sub/i%d.bin" % j] = rng.randbytes(blob_size)
    site.write(files)


def tree(root):
    out = {}
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            with open(p, "rb") as f:
                out[os.path.relpath(p, root)] = f.read()
    return out


def crawl_args(site):
    return ["-r", "-k", "-l", "inf", "-nv", site.url("/")]


def test_a_crawl_killed_ten_times_ends_as_an_uninterrupted_one(tarva, nginx, tmp_path):
    # The images come slowly, so that kills land inside transfers too.
    site = make_site(nginx, tmp_path, extra_server="location /sub/ { limit_rate 4m; }")
    write_site(site)
    ref = tmp_path / "ref"
    ref.mkdir()
    started = time.monotonic()
    r = tarva(*crawl_args(site), cwd=ref)
    duration = time.monotonic() - started
    ref_status = r.returncode  # 4: the link to a closed port
    expected = tree(ref)
    assert len(expected) > 130

    site.clear_log()
    work = tmp_path / "restarted"
    work.mkdir()
    state = tmp_path / "crawl.state"
    args = [*crawl_args(site), "--crawl-state=%s" % state]
    rng = random.Random(int(os.environ.get("CRAWL_KILL_SEED", "1")))
    in_flight = []   # the last requests nginx logged at each kill
    kills = 0
    for _ in range(KILLS):
        p = tarva.popen(*args, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Ten runs of this length together cover most of the crawl.
        time.sleep(rng.uniform(0.02, 1.6 * duration / KILLS))
        if p.poll() is None:
            p.send_signal(signal.SIGKILL)
            kills += 1
        p.wait(timeout=60)
        log = site.uris()
        in_flight.extend(log[-2:])
    r = tarva(*args, cwd=work)
    assert r.returncode == ref_status, r.output
    assert kills >= 7, "the crawl ran too fast to be killed"

    got = tree(work)
    assert sorted(got) == sorted(expected)
    for name in expected:
        assert got[name] == expected[name], name

    counts = {}
    for uri in site.uris():
        counts[uri] = counts.get(uri, 0) + 1
    twice = {u: n for u, n in counts.items() if n > 1}
    for uri, n in twice.items():
        assert uri in in_flight, "%s fetched %d times, never in flight at a kill" % (uri, n)
    assert sum(n - 1 for n in twice.values()) <= 2 * kills, twice


def test_a_finished_crawl_run_again_fetches_nothing(tarva, site, tmp_path):
    site.write({"index.html": '<a href="a.html">a</a>', "a.html": '<a href="index.html">i</a>'})
    state = tmp_path / "s"
    args = ["-r", "-nv", site.url("/"), "--crawl-state=%s" % state]
    assert tarva(*args).returncode == 0
    site.clear_log()
    r = tarva(*args)
    assert r.returncode == 0, r.output
    assert site.uris() == []
    # Starting afresh fetches the whole crawl again.
    r = tarva(*args, "--crawl-state-reset")
    assert r.returncode == 0, r.output
    assert sorted(site.uris()) == ["/", "/a.html", "/index.html", "/robots.txt"]


def test_the_default_run_is_unchanged_and_leaves_no_state(tarva, site):
    site.write({"index.html": '<a href="a.html">a</a>', "a.html": "x"})
    r = tarva("-r", "-nv", site.url("/"))
    assert r.returncode == 0
    host = site.url("/").split("/")[2]
    assert sorted(tree(r.cwd)) == sorted([host + "/index.html", host + "/a.html"])


@pytest.mark.parametrize("case", ["text", "truncated", "other-options", "locked"])
def test_state_files_that_cannot_serve_stop_before_any_request(tarva, site, tmp_path, case):
    site.write({"index.html": '<a href="a.html">a</a>', "a.html": "x"})
    state = tmp_path / "s"
    base = ["-r", "-nv", site.url("/"), "--crawl-state=%s" % state]
    if case == "text":
        state.write_bytes(b"some notes of mine\n")
        says = "is not a crawl state file"
    elif case == "truncated":
        assert tarva(*base).returncode == 0
        data = state.read_bytes()
        state.write_bytes(data[: len(data) // 2])
        says = "is damaged"
    elif case == "other-options":
        assert tarva(*base).returncode == 0
        base = [*base, "-l", "2"]
        says = "--level was \"5\", now \"2\""
    else:
        assert tarva(*base).returncode == 0
        says = "in use by another run"
    before = state.read_bytes()
    site.clear_log()
    holder = open(state, "rb")
    try:
        if case == "locked":
            fcntl.flock(holder, fcntl.LOCK_EX)
        r = tarva(*base)
    finally:
        holder.close()
    assert r.returncode == 2, r.output
    assert says in r.output
    assert site.uris() == []
    assert state.read_bytes() == before
    if case == "other-options":
        assert "--crawl-state-reset" in r.output
        assert tarva(*base, "--crawl-state-reset").returncode == 0


def test_a_state_file_that_fills_up_stops_the_crawl_for_a_restart(tarva, site, tmp_path):
    write_site(site, pages=80, blobs=2, blob_size=20_000)
    ref = tmp_path / "ref"
    ref.mkdir()
    ref_status = tarva(*crawl_args(site), cwd=ref).returncode

    work = tmp_path / "mirror"
    work.mkdir()
    state = tmp_path / "s"
    args = [*crawl_args(site), "--crawl-state=%s" % state]

    # Every file the run writes is limited to 120 kB: the saved pages fit,
    # the state file's log outgrows it.
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (120_000, 120_000))
    env = dict(tarva.env)
    p = subprocess.run([os.environ["TARVA_BIN"], *args], cwd=work, env=env,
                       preexec_fn=limit, capture_output=True, timeout=120)
    out = (p.stdout + p.stderr).decode()
    assert p.returncode == 3, out
    assert "Cannot write the crawl state file" in out
    r = tarva(*args, cwd=work)
    assert r.returncode == ref_status, r.output
    assert tree(work) == tree(ref)
