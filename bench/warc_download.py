#!/usr/bin/python3
"""The cost of archiving a large download as WARC.

One large file is served by nginx on loopback and fetched, in the same run
and alternating for several rounds, by tarva without WARC, with
--warc-file (compressed) and with --warc-file --no-warc-compression; beside
them the peers do the archiving work on their own: `gzip -9 -c` (the
level the WARC members use; plain `gzip -c` is shown too) and `sha1sum` of
the same bytes, and `cat` copying them into a file.  Medians of wall and
CPU time are printed, then the archiving overhead of tarva (its time with
WARC less its time without) as a ratio to the peers' cost:

    compressed:   (warc.gz - plain) / (gzip -9 + sha1sum)
    uncompressed: (warc - plain)    / (cat copy + sha1sum)

The goal is at most 1.2.  Every archive is checked once with `gzip -t`
and its size compared with the download's.

    bench/warc_download.py [--size-mb N] [--rounds N] [--text] [--tarva PATH]

--text serves compressible text instead of random bytes.  Needs nginx,
gzip, sha1sum and /usr/bin/time; tarva defaults to build/release/tarva
(./run.sh builds it).
"""

import argparse
import os
import pathlib
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from benchlib import ROOT, free_port, wait_port
from http_download import measure


def shell_measure(script, out):
    return measure(["sh", "-c", script], out)


def write_data(path, size_mb, text):
    with open(path, "wb") as f:
        if not text:
            chunk = os.urandom(1 << 20)
            for _ in range(size_mb):
                f.write(chunk)
            return
        rnd = random.Random(7)
        words = [("".join(rnd.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rnd.randint(2, 9))))
                 for _ in range(2000)]
        # Different megabytes, so the compressor cannot lean on a repeat.
        for _ in range(size_mb):
            parts, n = [], 0
            while n < (1 << 20):
                w = rnd.choice(words) + (" " if rnd.random() < 0.9 else "\n<p>")
                parts.append(w)
                n += len(w)
            f.write("".join(parts).encode()[:1 << 20])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--text", action="store_true")
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    args = ap.parse_args()
    for tool in ("nginx", "gzip", "sha1sum"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            raise SystemExit("bench needs %s" % tool)

    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-warc-bench-"))
    nginx = None
    try:
        www = work / "www"
        www.mkdir()
        big = www / "big.bin"
        write_data(big, args.size_mb, args.text)
        port = free_port()
        for d in ("logs", "tmp", "run"):
            (work / d).mkdir()
        (work / "nginx.conf").write_text(f"""
daemon off; master_process off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off; sendfile on; tcp_nopush on;
  client_body_temp_path {work}/tmp/b; proxy_temp_path {work}/tmp/p;
  fastcgi_temp_path {work}/tmp/f; uwsgi_temp_path {work}/tmp/u; scgi_temp_path {work}/tmp/s;
  server {{ listen 127.0.0.1:{port}; root {www}; }}
}}
""")
        nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx",
                                  "-p", str(work), "-c", str(work / "nginx.conf")])
        wait_port(port)
        run = work / "run"
        out = str(run / "out.bin")
        url = "http://127.0.0.1:%d/big.bin" % port
        tmp = ["--warc-tempdir=%s" % run]
        cmds = {
            "tarva": [args.tarva, "-q", "-O", out, url],
            "tarva warc.gz": [args.tarva, "-q", "--no-warc-keep-log", *tmp,
                              "--warc-file=%s/w" % run, "-O", out, url],
            "tarva warc": [args.tarva, "-q", "--no-warc-keep-log", "--no-warc-compression",
                           *tmp, "--warc-file=%s/w" % run, "-O", out, url],
            "gzip -9": ["sh", "-c", "gzip -9 -c '%s' > '%s'" % (big, out)],
            "gzip": ["sh", "-c", "gzip -c '%s' > '%s'" % (big, out)],
            "sha1sum": ["sha1sum", str(big)],
            "cat copy": ["sh", "-c", "cat '%s' > '%s'" % (big, out)],
        }
        print("file: %d MiB of %s, rounds: %d" % (args.size_mb, "text" if args.text else
                                                   "random bytes", args.rounds))
        results = {name: [] for name in cmds}
        for rnd in range(args.rounds):
            for name, cmd in cmds.items():
                for f in run.glob("w.*"):
                    f.unlink()
                results[name].append(measure(cmd, out))
                if rnd == 0 and name.startswith("tarva warc"):
                    archive = run / ("w.warc.gz" if name.endswith(".gz") else "w.warc")
                    if name.endswith(".gz") and subprocess.run(["gzip", "-t", str(archive)]).returncode:
                        raise SystemExit("%s wrote a broken archive" % name)
                    if not name.endswith(".gz") and archive.stat().st_size < big.stat().st_size:
                        raise SystemExit("%s wrote a short archive" % name)
        med = {n: [statistics.median(x[i] for x in r) for i in range(3)]
               for n, r in results.items()}
        print("  %-14s %9s %9s %10s" % ("", "wall s", "cpu s", "peak KiB"))
        for n, (w, c, m) in med.items():
            print("  %-14s %9.3f %9.3f %10d" % (n, w, c, m))
        plain = med["tarva"]
        for name, peers in (("tarva warc.gz", ("gzip -9", "sha1sum")),
                            ("tarva warc.gz", ("gzip", "sha1sum")),
                            ("tarva warc", ("cat copy", "sha1sum"))):
            t = med[name]
            for i, what in ((0, "wall"), (1, "cpu")):
                overhead = t[i] - plain[i]
                cost = sum(med[p][i] for p in peers)
                print("  %-14s overhead/(%s) %s %.2f" % (name, " + ".join(peers), what,
                                                          overhead / cost if cost else 0))
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
