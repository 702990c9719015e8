#!/usr/bin/python3
"""Mirror a generated site from nginx on loopback, and beside it, in the
same run and alternating, the same site with httrack on one connection and
the same URLs with 'tarva -nv -i' (the pure download cost, no queue, no
rules, no link collection).  Prints the medians of wall time, pages per
second, CPU time and peak memory, the ratios tarva -r / httrack and
tarva -r / tarva -i, and the peak memory of the recursive run per 10,000
URLs seen at two site sizes, to show how it grows.

    bench/recursive_mirror.py [--pages N] [--rounds N] [--tarva PATH]

The site: N pages in directories of 100, each linking to the next page, to
its directory's first page, to eight pseudo-random pages anywhere and to one
of 50 shared images; every page and image is reachable from the start page.
No link names another host: a peer that looked one up would leave the
loopback.

Commands measured (each run into a fresh, empty directory):
  tarva -r      tarva -r -l inf -np -nv URL
  tarva -i      tarva -nv -x -i LIST       (LIST: the URLs the -r run fetched)
  httrack       httrack URL -O DIR --disable-security-limits -c1 -%c1000
                -A1000000000 -%k -r9999 -s0 -K4 -%P0 -C0 -I0 -o0 -X0 -q -Q
                -%v0 -ES   (one connection, keep-alive, no rate caps, no
                robots, links kept as they are, no cache, no index, no error
                pages; stopped after S seconds, --httrack-seconds)

httrack's engine polls with sleeps of 10 to 100 ms between steps, so on
loopback it manages about one page a second whatever its limits say; a
whole 5,000-page mirror would take well over an hour.  It is therefore
stopped after a fixed time and its rate taken from the pages it wrote by
then (the site's pages are all alike, so the rate does not drift).

Needs nginx, httrack and /usr/bin/time (Debian packages nginx-light,
httrack, time; httrack is not installed by test.sh: apt-get install httrack).
tarva defaults to build/release/tarva (./run.sh builds it).
"""

import argparse
import os
import pathlib
import random
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

from benchlib import ROOT, free_port, wait_port

PER_DIR = 100
IMAGES = 50


def page_path(i):
    return "site/d%03d/p%05d.html" % (i // PER_DIR, i)


def generate(www, pages, seed=5000):
    rnd = random.Random(seed)
    (www / "site" / "img").mkdir(parents=True)
    for k in range(IMAGES):
        (www / "site" / "img" / ("i%02d.png" % k)).write_bytes(bytes([k]) * 2048)
    filler = "<p>" + "lorem ipsum dolor sit amet " * 40 + "</p>\n"
    for i in range(pages):
        p = www / page_path(i)
        p.parent.mkdir(parents=True, exist_ok=True)
        targets = [(i + 1) % pages, (i // PER_DIR) * PER_DIR] + \
                  [rnd.randrange(pages) for _ in range(8)]
        links = "".join('<li><a href="/%s">page %d</a></li>\n' % (page_path(t), t)
                        for t in targets)
        img = '<img src="/site/img/i%02d.png" alt="">\n' % (i % IMAGES)
        p.write_text("<html><head><title>Page %d</title></head><body>\n<h1>Page %d</h1>\n"
                     "%s<ul>\n%s</ul>\n%s</body></html>\n" % (i, i, img, links, filler))
    # The start page: the site's index, linking to the first page.
    (www / "site" / "index.html").write_text(
        '<html><body><a href="/%s">start</a></body></html>\n' % page_path(0))


def measure(cmd, cwd):
    """Run cmd in cwd; (wall s, cpu s, peak RSS KiB) as /usr/bin/time sees
    the command itself."""
    stats = cwd.parent / (cwd.name + ".time")
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-o", str(stats), "-f", "%e %U %S %M", *cmd],
                       cwd=str(cwd), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - t0
    if p.returncode not in (0, 8):
        raise SystemExit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd),
                                                  p.stderr.decode()[-2000:]))
    _, user, sys_, rss = open(stats).read().split()[-4:]
    return wall, float(user) + float(sys_), int(rss)


def count_files(top, suffixes=(".html", ".png")):
    return sum(1 for p in pathlib.Path(top).rglob("*") if p.is_file() and p.suffix in suffixes)


def start_nginx(work, www, log):
    port = free_port()
    for d in ("logs", "tmp"):
        (work / d).mkdir(exist_ok=True)
    (work / "nginx.conf").write_text(f"""
daemon off; master_process off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  log_format req '$request_uri';
  access_log {log} req;
  keepalive_requests 100000;
  types {{ text/html html; image/png png; }}
  client_body_temp_path {work}/tmp/b; proxy_temp_path {work}/tmp/p;
  fastcgi_temp_path {work}/tmp/f; uwsgi_temp_path {work}/tmp/u; scgi_temp_path {work}/tmp/s;
  server {{ listen 127.0.0.1:{port}; root {www}; }}
}}
""")
    proc = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx",
                             "-p", str(work), "-c", str(work / "nginx.conf")])
    wait_port(port)
    return proc, port


def bench_size(args, pages, rounds, with_peers):
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-bench-recur-"))
    nginx = None
    try:
        www = work / "www"
        generate(www, pages)
        log = work / "logs" / "req.log"
        (work / "logs").mkdir()
        nginx, port = start_nginx(work, www, log)
        base = "http://127.0.0.1:%d" % port
        url = base + "/site/"
        expected = pages + IMAGES + 1

        # One recursive run first, to learn its URL list for the -i run.
        out = work / "probe"
        out.mkdir()
        log.write_text("")
        measure([args.tarva, "-r", "-l", "inf", "-np", "-nv", url], out)
        fetched = [u for u in log.read_text().split() if u != "/robots.txt"]
        if len(fetched) != len(set(fetched)) or len(fetched) != expected:
            raise SystemExit("tarva -r fetched %d URLs (%d distinct), expected %d"
                             % (len(fetched), len(set(fetched)), expected))
        listing = work / "urls.txt"
        listing.write_text("".join(base + u + "\n" for u in fetched))
        shutil.rmtree(out)

        cmds = {"tarva -r": [args.tarva, "-r", "-l", "inf", "-np", "-nv", url]}
        if with_peers:
            cmds["tarva -i"] = [args.tarva, "-nv", "-x", "-i", str(listing)]
            if shutil.which("httrack"):
                cmds["httrack"] = ["httrack", url, "-O", "mirror", "--disable-security-limits",
                                   "-c1", "-%c1000", "-A1000000000", "-%k", "-r9999", "-s0",
                                   "-K4", "-%P0", "-C0", "-I0", "-o0", "-X0", "-q", "-Q", "-%v0",
                                   "-E%d" % args.httrack_seconds]
        results = {n: [] for n in cmds}
        for rnd in range(rounds):
            for name, cmd in cmds.items():
                out = work / ("run-%s-%d" % (name.replace(" ", "").replace("-", ""), rnd))
                out.mkdir()
                wall, cpu, rss = measure(cmd, out)
                got = count_files(out)
                if got < expected and name != "httrack":
                    raise SystemExit("%s saved %d of %d files" % (name, got, expected))
                results[name].append((wall, cpu, rss, got / wall))
                shutil.rmtree(out)
        med = {n: [statistics.median(x[i] for x in r) for i in range(4)]
               for n, r in results.items()}
        return med, expected
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=5000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    ap.add_argument("--httrack-seconds", type=int, default=30)
    args = ap.parse_args()
    for tool in ("nginx", "/usr/bin/time"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            raise SystemExit("bench needs %s" % tool)
    if not shutil.which("httrack"):
        print("httrack is not installed (apt-get install httrack): no httrack figures")

    med, urls = bench_size(args, args.pages, args.rounds, True)
    print("cores: %d" % os.cpu_count())
    print("site: %d pages + %d images, %d URLs fetched; rounds: %d"
          % (args.pages, IMAGES, urls, args.rounds))
    print("  %-9s %9s %10s %9s %10s" % ("", "wall s", "files/s", "cpu s", "peak KiB"))
    for n, (w, c, m, rate) in med.items():
        print("  %-9s %9.3f %10.1f %9.3f %10d" % (n, w, rate, c, m))
    t = med["tarva -r"]
    if "httrack" in med:
        h = med["httrack"]
        print("  tarva -r / httrack  files/s %.1f  (goal >= 2)  memory %.2f"
              % (t[3] / h[3], t[2] / h[2]))
    i = med["tarva -i"]
    print("  tarva -r / tarva -i  wall %.2f  (goal <= 1.1)  cpu %.2f  memory %.2f"
          % (t[0] / i[0], t[1] / i[1], t[2] / i[2]))

    # Memory against the number of URLs: the same site four times larger.
    big, big_urls = bench_size(args, args.pages * 4, 1, False)
    small_mem, big_mem = t[2], big["tarva -r"][2]
    print("peak memory of tarva -r per 10,000 URLs seen: %.0f KiB at %d URLs, %.0f KiB at %d URLs"
          % (small_mem * 10000 / urls, urls, big_mem * 10000 / big_urls, big_urls))
    print("  each further 10,000 URLs: %.0f KiB; growth x%.2f memory for x%.2f URLs"
          " (goal: no faster than the URLs)"
          % ((big_mem - small_mem) * 10000 / (big_urls - urls), big_mem / small_mem,
             big_urls / urls))


if __name__ == "__main__":
    main()
