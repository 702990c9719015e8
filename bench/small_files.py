#!/usr/bin/python3
"""Many small files over one connection: N files of a few KiB from nginx on
loopback, fetched with 'tarva -nv -x -i LIST' and, in the same run and
alternating, with one curl process given the same URLs in a config file
(curl keeps one connection open for all of them).  Prints the medians of
wall time, CPU time and peak memory, the time a file costs each, and the
ratio tarva / curl, with the machine's core count.

    bench/small_files.py [--files N] [--size BYTES] [--rounds N] [--tarva PATH]

Needs nginx, curl and /usr/bin/time (Debian packages nginx-light, curl,
time); tarva defaults to build/release/tarva (./run.sh builds it).
"""

import argparse
import os
import pathlib
import shutil
import statistics
import tempfile

from benchlib import ROOT
from recursive_mirror import measure, start_nginx


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    args = ap.parse_args()
    if not shutil.which("curl"):
        raise SystemExit("bench needs curl")

    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-bench-small-"))
    nginx = None
    try:
        www = work / "www"
        (www / "f").mkdir(parents=True)
        for i in range(args.files):
            (www / "f" / ("%05d.bin" % i)).write_bytes(bytes([i % 251]) * args.size)
        nginx, port = start_nginx(work, www, work / "logs" / "req.log")
        base = "http://127.0.0.1:%d/f/" % port
        names = ["%05d.bin" % i for i in range(args.files)]
        listing = work / "urls.txt"
        listing.write_text("".join(base + n + "\n" for n in names))
        config = work / "curl.cfg"
        config.write_text("".join('url = "%s%s"\noutput = "%s"\n' % (base, n, n) for n in names))

        cmds = {
            "tarva -i": [args.tarva, "-nv", "-nd", "-i", str(listing)],
            "curl -K": ["curl", "-s", "-S", "-K", str(config)],
        }
        results = {n: [] for n in cmds}
        for rnd in range(args.rounds):
            for name, cmd in cmds.items():
                out = work / ("run-%d-%s" % (rnd, name.split()[0]))
                out.mkdir()
                wall, cpu, rss = measure(cmd, out)
                got = sum(1 for p in out.iterdir() if p.is_file() and p.stat().st_size == args.size)
                if got != args.files:
                    raise SystemExit("%s saved %d of %d files" % (name, got, args.files))
                results[name].append((wall, cpu, rss))
                shutil.rmtree(out)
        med = {n: [statistics.median(x[i] for x in r) for i in range(3)] for n, r in results.items()}
        print("cores: %d" % os.cpu_count())
        print("%d files of %d bytes over one connection, medians of %d rounds, alternating"
              % (args.files, args.size, args.rounds))
        for name, (wall, cpu, rss) in med.items():
            print("%-9s wall %.3f s (%.0f us a file)  cpu %.3f s  peak %.1f MiB"
                  % (name, wall, wall / args.files * 1e6, cpu, rss / 1024))
        t, c = med["tarva -i"], med["curl -K"]
        print("tarva / curl: wall %.2f (goal: at most 0.60), cpu %.2f" % (t[0] / c[0], t[1] / c[1]))
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
