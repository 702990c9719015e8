#!/usr/bin/python3
"""A crawl of about 200,000 URLs from nginx on loopback, once with the
crawl's state in memory (the default) and once in a state file
(--crawl-state), alternating in the same run.  Prints the medians of wall
time and peak memory of both and the ratios state file / memory; the goals
are a peak under 64 MiB with the state file and at most 1.2 times the
memory run's time.

    bench/crawl_state.py [--levels N] [--rounds N] [--tarva PATH]

The site is one page and one image served for every URL (nginx try_files),
so it costs no disk however large the crawl: the page's relative links
lead to ten child directories, back to its parent and to eight images
beside it, so every page at depth d opens ten new pages at depth d+1.
With -l 5 that is 111,111 pages and 88,888 images: 199,999 URLs, each
saved, and some 1.1 million links looked up in the blacklist.

tarva defaults to build/release/tarva (./run.sh builds it).
"""

import argparse
import shutil
import statistics
import subprocess
import tempfile
import time
import pathlib

from benchlib import ROOT, free_port, wait_port

PAGE = ("<html><head><title>x</title></head><body>\n"
        + "".join('<a href="%d/">child %d</a>\n' % (k, k) for k in range(10))
        + '<a href="../">parent</a>\n'
        + "".join('<img src="i%d.png" alt="">\n' % k for k in range(8))
        + "</body></html>\n")


def start_nginx(work):
    www = work / "www"
    www.mkdir()
    (www / "page.html").write_text(PAGE)
    (www / "img.png").write_bytes(b"\x89PNG\r\n\x1a\n")
    for d in ("logs", "tmp"):
        (work / d).mkdir()
    port = free_port()
    (work / "nginx.conf").write_text(f"""
daemon off; master_process off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  types {{ text/html html; image/png png; }}
  client_body_temp_path {work}/tmp/b; proxy_temp_path {work}/tmp/p;
  fastcgi_temp_path {work}/tmp/f; uwsgi_temp_path {work}/tmp/u; scgi_temp_path {work}/tmp/s;
  server {{
    listen 127.0.0.1:{port}; root {www};
    location = /robots.txt {{ return 404; }}
    location ~ \\.png$ {{ default_type image/png; try_files /img.png =404; }}
    location / {{ default_type text/html; try_files /page.html =404; }}
  }}
}}
""")
    proc = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx",
                             "-p", str(work), "-c", str(work / "nginx.conf")])
    wait_port(port)
    return proc, port


def measure(cmd, cwd):
    """(wall s, peak RSS KiB) of cmd run in cwd."""
    stats = cwd.parent / (cwd.name + ".time")
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-o", str(stats), "-f", "%M", *cmd],
                       cwd=str(cwd), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - t0
    if p.returncode != 0:
        raise SystemExit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd),
                                                  p.stderr.decode()[-2000:]))
    return wall, int(open(stats).read().split()[-1])


def count_files(top):
    return sum(1 for p in pathlib.Path(top).rglob("*") if p.is_file())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--levels", type=int, default=5)
    ap.add_argument("--rounds", type=int, default=2)
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    args = ap.parse_args()
    pages = sum(10 ** d for d in range(args.levels + 1))
    expected = pages + 8 * (pages - 10 ** args.levels)

    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-bench-crawl-"))
    nginx = None
    try:
        nginx, port = start_nginx(work)
        url = "http://127.0.0.1:%d/t/" % port
        base = [args.tarva, "-r", "-np", "-nv", "-l", str(args.levels), url]
        runs = {"memory": lambda d: base,
                "state file": lambda d: base + ["--crawl-state=%s" % (d.parent / (d.name + ".state"))]}
        results = {n: [] for n in runs}
        for rnd in range(args.rounds):
            for name, cmd in runs.items():
                out = work / ("run-%s-%d" % (name.replace(" ", ""), rnd))
                out.mkdir()
                wall, rss = measure(cmd(out), out)
                got = count_files(out)
                if got != expected:
                    raise SystemExit("%s saved %d of %d files" % (name, got, expected))
                results[name].append((wall, rss))
                shutil.rmtree(out)
        med = {n: [statistics.median(x[i] for x in r) for i in range(2)] for n, r in results.items()}
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)

    print("crawl: %d URLs (%d pages, -l %d); rounds: %d" % (expected, pages, args.levels, args.rounds))
    print("  %-11s %9s %10s %10s" % ("", "wall s", "URLs/s", "peak MiB"))
    for n, (w, m) in med.items():
        print("  %-11s %9.2f %10.0f %10.1f" % (n, w, expected / w, m / 1024))
    mem, st = med["memory"], med["state file"]
    print("  state file / memory: time %.2f (goal <= 1.2), peak memory %.2f"
          % (st[0] / mem[0], st[1] / mem[1]))
    print("  state file peak %.1f MiB (goal < 64)" % (st[1] / 1024))


if __name__ == "__main__":
    main()
