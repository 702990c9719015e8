#!/usr/bin/python3
"""Mirror a real documentation tree from nginx with gzip on, once with
--compression=auto and once with --compression=none, alternating, in the
same run.  Prints the medians of the bytes nginx sent (from its access
log), of the CPU time and of the wall time of each, the ratios auto / none,
and checks the saved trees are identical.

    bench/compression_mirror.py [--rounds N] [--tarva PATH] [--tree DIR]

The tree: the Ant manual of Debian's ant-doc (/usr/share/doc/ant, HTML,
CSS, JavaScript and images), or libjson-c-doc's HTML when that is what is
installed; both come with ./test.sh.  nginx lists each directory
(autoindex), so the walk reaches every file of the tree.  Its pages link to other hosts too;
without -H none of those is followed, so nothing leaves the loopback.

Command measured (each run into a fresh, empty directory, HOME a scratch
directory):
  tarva -r -l inf -np -nH -nv --compression=TYPE URL

Targets: bytes on the wire at most 0.35 of the uncompressed run, CPU time
at most 1.3 times; the exit status is 1 when one is missed or the trees
differ.

Needs nginx and /usr/bin/time (Debian packages nginx-light, time).  tarva
defaults to build/release/tarva (./run.sh builds it).
"""

import argparse
import filecmp
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import ROOT, free_port, wait_port

TREES = [pathlib.Path("/usr/share/doc/ant"), pathlib.Path("/usr/share/doc/libjson-c-dev/html")]
BYTES_TARGET = 0.35
CPU_TARGET = 1.3


def start_nginx(work, www, log):
    port = free_port()
    for d in ("logs", "tmp"):
        (work / d).mkdir(exist_ok=True)
    (work / "nginx.conf").write_text(f"""
daemon off; master_process off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  log_format sent '$bytes_sent $request_uri';
  access_log {log} sent;
  keepalive_requests 100000;
  types {{ text/html html htm; text/css css; application/javascript js; image/gif gif;
           image/png png; image/jpeg jpg; text/plain txt; }}
  default_type application/octet-stream;
  gzip on; gzip_comp_level 6; gzip_min_length 256;
  gzip_types text/css application/javascript text/plain;
  client_body_temp_path {work}/tmp/b; proxy_temp_path {work}/tmp/p;
  fastcgi_temp_path {work}/tmp/f; uwsgi_temp_path {work}/tmp/u; scgi_temp_path {work}/tmp/s;
  server {{ listen 127.0.0.1:{port}; root {www}; autoindex on; }}
}}
""")
    proc = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx",
                             "-p", str(work), "-c", str(work / "nginx.conf")])
    wait_port(port)
    return proc, port


def sent_since(log, offset):
    """Bytes nginx logged as sent after OFFSET, and the new offset.  nginx
    writes a line once the response is out; the run's last one may lag."""
    for _ in range(100):
        data = log.read_bytes()
        if data.endswith(b"\n"):
            break
        time.sleep(0.02)
    lines = data[offset:].decode().splitlines()
    return sum(int(l.split()[0]) for l in lines if l), len(data)


def measure(cmd, cwd, env):
    stats = cwd.parent / (cwd.name + ".time")
    t0 = time.monotonic()
    p = subprocess.run(["/usr/bin/time", "-o", str(stats), "-f", "%U %S", *cmd], cwd=str(cwd),
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.monotonic() - t0
    if p.returncode not in (0, 8):
        raise SystemExit("failed (%d): %s\n%s" % (p.returncode, " ".join(cmd),
                                                  p.stderr.decode()[-2000:]))
    user, sys_ = open(stats).read().split()[-2:]
    return wall, float(user) + float(sys_)


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    if mismatch or errors:
        print("differ:", (mismatch + errors)[:5])
        return False
    return all(same_tree(a / d, b / d) for d in cmp.common_dirs)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--tarva", default=str(ROOT / "build" / "release" / "tarva"))
    ap.add_argument("--tree", help="the tree to serve (default: ant-doc, else libjson-c-doc)")
    args = ap.parse_args()
    tree = pathlib.Path(args.tree) if args.tree else next((t for t in TREES if t.is_dir()), None)
    if not tree:
        raise SystemExit("no documentation tree: apt-get install ant-doc (or libjson-c-doc)")
    for tool in ("/usr/bin/time", args.tarva):
        if not os.path.exists(tool):
            raise SystemExit("missing %s" % tool)
    with tempfile.TemporaryDirectory(prefix="tarva-bench-") as tmp:
        work = pathlib.Path(tmp)
        www = work / "www"
        shutil.copytree(tree, www / "doc", symlinks=False)
        log = work / "sent.log"
        nginx, port = start_nginx(work, www, log)
        env = dict(os.environ, HOME=str(work / "home"), LC_ALL="C")
        (work / "home").mkdir()
        url = "http://127.0.0.1:%d/doc/" % port
        results = {"none": [], "auto": []}
        offset = 0
        try:
            for rnd in range(args.rounds):
                for kind in ("none", "auto") if rnd % 2 == 0 else ("auto", "none"):
                    out = work / ("%s-%d" % (kind, rnd))
                    out.mkdir()
                    wall, cpu = measure([args.tarva, "-r", "-l", "inf", "-np", "-nH", "-nv",
                                         "--compression=" + kind, url], out, env)
                    sent, offset = sent_since(log, offset)
                    results[kind].append((sent, cpu, wall, out))
        finally:
            nginx.terminate()
            nginx.wait()
        med = {k: [statistics.median(r[i] for r in v) for i in range(3)]
               for k, v in results.items()}
        files = sum(1 for p in results["none"][0][3].rglob("*") if p.is_file())
        print("tree %s: %d files mirrored, %d rounds" % (tree, files, args.rounds))
        for k in ("none", "auto"):
            print("  --compression=%-4s  sent %10d bytes  cpu %6.2f s  wall %6.2f s" %
                  (k, *med[k]))
        ratio_bytes = med["auto"][0] / med["none"][0]
        ratio_cpu = med["auto"][1] / med["none"][1]
        print("  auto / none: bytes %.3f (target <= %.2f), cpu %.3f (target <= %.2f), "
              "wall %.3f" % (ratio_bytes, BYTES_TARGET, ratio_cpu, CPU_TARGET,
                             med["auto"][2] / med["none"][2]))
        identical = all(same_tree(results["none"][0][3], r[3])
                        for k in results for r in results[k])
        print("  saved trees identical: %s" % ("yes" if identical else "NO"))
        ok = identical and ratio_bytes <= BYTES_TARGET and ratio_cpu <= CPU_TARGET
        return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
