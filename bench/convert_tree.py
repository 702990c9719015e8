#!/usr/bin/python3
"""Link conversion of a mirrored tree beside a plain copy of the same files.

A generated site (pages in nested directories, each with many links to
pages, images and a stylesheet, plus stylesheets with url() references) is
served by nginx on loopback and mirrored once with `tarva -r -k -p`; tarva
reports how long its conversion pass took ("Converted N files in S
seconds").  In the same run the same HTML and CSS files are copied with
`cp -r`, several rounds; the script prints the MB/s of both and their ratio.
The same mirror without -k runs alternating with it, for the whole-run
ratio; the difference of the two wall times is the conversion's time
(tarva's own summary has only one significant digit).

    bench/convert_tree.py [--pages N] [--rounds N] [--tarva PATH]

Needs nginx and cp (Debian packages); tarva defaults to build/release/tarva
(./run.sh builds it).
"""

import argparse
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

from benchlib import ROOT, free_port, wait_port


def make_site(root, pages):
    per_dir = 50
    for i in range(pages):
        d = root / ("d%d" % (i // per_dir))
        d.mkdir(parents=True, exist_ok=True)
        links = []
        for k in range(1, 41):
            j = (i + k * 7) % pages
            links.append('<li><a href="/d%d/p%d.html#s%d">page %d</a> <img src="../img/i%d.png" alt="">'
                         % (j // per_dir, j, k, j, (i + k) % 20))
        body = ("<!DOCTYPE html><html><head><title>Page %d</title>"
                '<link rel="stylesheet" href="/css/site.css"></head><body>'
                "<p>%s</p><ul>%s</ul></body></html>\n" % (i, "text " * 200, "\n".join(links)))
        (d / ("p%d.html" % i)).write_text(body)
    (root / "img").mkdir(exist_ok=True)
    for k in range(20):
        (root / "img" / ("i%d.png" % k)).write_bytes(b"PNG" * 10)
    (root / "css").mkdir(exist_ok=True)
    css = "".join(".c%d { background: url(../img/i%d.png) }\n" % (k, k % 20) for k in range(2000))
    (root / "css" / "site.css").write_text(css)
    (root / "index.html").write_text('<html><body><a href="d0/p0.html">start</a></body></html>\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--tarva", default=str(ROOT / "build" / "release" / "tarva"))
    a = ap.parse_args()

    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-convert-bench-"))
    try:
        www = work / "www"
        make_site(www, a.pages)
        port = free_port()
        (work / "logs").mkdir()
        conf = work / "nginx.conf"
        conf.write_text(f"""daemon off; master_process off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/logs/error.log warn;
events {{ worker_connections 256; }}
http {{ access_log off; client_body_temp_path {work}/tb; proxy_temp_path {work}/tp;
 fastcgi_temp_path {work}/tf; uwsgi_temp_path {work}/tu; scgi_temp_path {work}/ts;
 types {{ text/html html; text/css css; image/png png; }}
 server {{ listen 127.0.0.1:{port}; root {www}; }} }}
""")
        ng = subprocess.Popen(["nginx", "-p", str(work), "-c", str(conf)], stderr=subprocess.DEVNULL)
        try:
            wait_port(port)
            conv, walls_k, walls_r = [], [], []
            tree = None
            url = "http://127.0.0.1:%d/index.html" % port
            base = [a.tarva, "-r", "-l", "inf", "-p", "--no-verbose", "-e", "verbose=on",
                    "-e", "robots=off"]
            # Alternating: the same mirror with and without -k.
            for r in range(a.rounds):
                for with_k in (True, False):
                    out = work / ("mirror%d%s" % (r, "k" if with_k else ""))
                    out.mkdir()
                    t0 = time.perf_counter()
                    p = subprocess.run(base + (["-k"] if with_k else []) + [url],
                                       cwd=out, capture_output=True, text=True)
                    wall = time.perf_counter() - t0
                    if not with_k:
                        walls_r.append(wall)
                        shutil.rmtree(out)
                        continue
                    walls_k.append(wall)
                    m = re.search(r"Converted (\d+) files in ([0-9.]+) seconds", p.stderr)
                    if not m:
                        raise SystemExit("no conversion summary:\n" + p.stderr[-2000:])
                    conv.append(float(m.group(2)))
                    if tree:
                        shutil.rmtree(tree)
                    tree = out
            docs = [f for f in tree.rglob("*") if f.suffix in (".html", ".css")]
            size = sum(f.stat().st_size for f in docs)
            copies = []
            for r in range(a.rounds):
                dst = work / ("copy%d" % r)
                t0 = time.perf_counter()
                subprocess.run(["cp", "-r", str(tree), str(dst)], check=True)
                copies.append(time.perf_counter() - t0)
                shutil.rmtree(dst)
        finally:
            ng.terminate()
            ng.wait()
        said, k = statistics.median(conv), statistics.median(copies)
        wk, wr = statistics.median(walls_k), statistics.median(walls_r)
        # tarva's own figure has one significant digit; the difference of
        # the two mirrors' wall times is the finer one.
        c = max(wk - wr, 1e-6)
        mb = size / 1e6
        print("cores: %d" % os.cpu_count())
        print("documents: %d files, %.1f MB" % (len(docs), mb))
        print("tarva -r -k: %.3f s, tarva -r: %.3f s (medians of %d, alternating)" % (wk, wr, a.rounds))
        print("conversion: %.3f s (the difference; tarva says %s s), %.1f MB/s" % (c, said, mb / c))
        print("cp -r:      %.3f s, %.1f MB/s (median of %d; copies the images too)" % (k, mb / k, a.rounds))
        print("conversion MB/s / copy MB/s: %.2f (goal: at least 0.50)" % (k / c))
        print("tarva -r -k / tarva -r: %.2f (goal: at most 1.10)" % (wk / wr))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
