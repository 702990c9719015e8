#!/usr/bin/python3
"""Many transfers at once, against the peers that do the same, in one run.
A relay on loopback (bench/delay_proxy.py) holds every request back by
--delay seconds (default 0.05), as a distant server's round trip would.

  mirror   a generated site of --pages pages (default 2000) and its images
           through the relay: tarva -r --parallel=8 against httrack -c8, and
           against tarva --parallel=1, which must save the same files;
  list     --files small files (default 2000) from an -i list through the
           relay: tarva --parallel=8 against aria2c -j8 and
           curl --parallel --parallel-max 8;
  loopback the same list straight from nginx, no delay: --parallel=8
           against --parallel=1, and the peak memory each extra slot costs.

    bench/parallel_mirror.py [--pages N] [--files N] [--delay S] [--tarva PATH]
                             [--httrack-seconds S] [--only mirror,list,loopback]

Every figure is a ratio against the peer measured in the same run (wall
time: lower is better), printed with the machine's core count.  One host
serves everything, so tarva gets --host-connections=8 to use the eight
connections the peers are given.

httrack's engine sleeps between steps; it is stopped after
--httrack-seconds and its time per file taken from what it saved by then.

Needs nginx, /usr/bin/time, httrack, aria2c and curl (Debian packages
nginx-light, time, httrack, aria2, curl).  tarva defaults to
build/release/tarva (./run.sh builds it).
"""

import argparse
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from benchlib import ROOT  # noqa: E402
from delay_proxy import start_relay  # noqa: E402
from recursive_mirror import IMAGES, count_files, generate, measure, start_nginx  # noqa: E402


def small_files(www, n):
    d = www / "files"
    d.mkdir(parents=True)
    for i in range(n):
        (d / ("f%05d.txt" % i)).write_bytes(b"%05d " % i * 100)
    return ["/files/f%05d.txt" % i for i in range(n)]


def saved(top):
    return sorted(str(p.relative_to(top)) for p in pathlib.Path(top).rglob("*") if p.is_file())


def run_in(work, name, cmd):
    out = work / name
    out.mkdir()
    wall, cpu, rss = measure(cmd, out)
    return out, wall, cpu, rss


def tarva_cmd(args, n, *rest):
    return [args.tarva, "-nv", "--parallel=%d" % n, "--host-connections=8", *rest]


def bench_mirror(args, work, port):
    url = "http://127.0.0.1:%d/site/" % port
    expected = args.pages + IMAGES + 1
    rec = ["-r", "-l", "inf", "-np", "-nH", url]
    p8, w8, _, _ = run_in(work, "mirror-p8", tarva_cmd(args, 8, *rec))
    p1, w1, _, _ = run_in(work, "mirror-p1", tarva_cmd(args, 1, *rec))
    files8, files1 = saved(p8), saved(p1)
    if files8 != files1:
        raise SystemExit("--parallel=8 saved %d files, --parallel=1 %d; they differ"
                         % (len(files8), len(files1)))
    if len(files8) < expected:
        raise SystemExit("tarva saved %d of %d files" % (len(files8), expected))
    print("mirror: %d pages + %d images at %.0f ms a request" % (args.pages, IMAGES,
                                                                 args.delay * 1000))
    print("  tarva --parallel=8  %8.2f s  (the same %d files as --parallel=1)" % (w8, len(files8)))
    print("  tarva --parallel=1  %8.2f s  ratio 8/1 %.3f" % (w1, w8 / w1))
    if shutil.which("httrack"):
        ht = ["httrack", url, "-O", "mirror", "--disable-security-limits", "-c8", "-%c1000",
              "-A1000000000", "-%k", "-r9999", "-s0", "-K4", "-%P0", "-C0", "-I0", "-o0", "-X0",
              "-q", "-Q", "-%v0", "-E%d" % args.httrack_seconds]
        h, wh, _, _ = run_in(work, "mirror-httrack", ht)
        got = count_files(h)
        per_file_t, per_file_h = w8 / len(files8), wh / max(got, 1)
        print("  httrack -c8         %8.2f s  for %d files" % (wh, got))
        print("  tarva --parallel=8 / httrack -c8, time per file: %.3f  (goal <= 0.2)"
              % (per_file_t / per_file_h))
    else:
        print("  httrack is not installed: no httrack figure")


def bench_list(args, work, base, paths, label):
    listing = work / ("urls-%s.txt" % label)
    listing.write_text("".join(base + p + "\n" for p in paths))
    curl_cfg = work / ("curl-%s.cfg" % label)
    curl_cfg.write_text("".join('url = "%s%s"\noutput = "%s"\n' % (base, p, p.rsplit("/", 1)[1])
                                for p in paths))
    cmds = {
        "tarva --parallel=8": tarva_cmd(args, 8, "-i", str(listing)),
        "tarva --parallel=1": tarva_cmd(args, 1, "-i", str(listing)),
    }
    if label == "delay":
        if shutil.which("aria2c"):
            cmds["aria2c -j8"] = ["aria2c", "-q", "-j8", "--allow-overwrite=true",
                                  "--auto-file-renaming=false", "-i", str(listing), "-d", "."]
        if shutil.which("curl"):
            cmds["curl --parallel-max 8"] = ["curl", "-s", "--parallel", "--parallel-max", "8",
                                             "-K", str(curl_cfg)]
    res = {}
    for name, cmd in cmds.items():
        out, wall, cpu, rss = run_in(work, "list-%s-%d" % (label, len(res)), cmd)
        got = len(saved(out))
        if got != len(paths):
            raise SystemExit("%s saved %d of %d files" % (name, got, len(paths)))
        res[name] = (wall, cpu, rss)
        shutil.rmtree(out)
    return res


def print_list(title, res, against):
    print(title)
    t = res["tarva --parallel=8"]
    for name, (wall, cpu, rss) in res.items():
        print("  %-22s %8.2f s  cpu %6.2f s  peak %7d KiB" % (name, wall, cpu, rss))
    for peer in against:
        if peer in res:
            print("  tarva --parallel=8 / %s, wall: %.3f  (goal <= 1)" % (peer, t[0] / res[peer][0]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--delay", type=float, default=0.05)
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    ap.add_argument("--httrack-seconds", type=int, default=60)
    ap.add_argument("--only", default="mirror,list,loopback")
    args = ap.parse_args()
    # The runs happen in directories of their own.
    args.tarva = os.path.abspath(args.tarva)
    parts = set(args.only.split(","))
    for tool in ("nginx", "/usr/bin/time"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            raise SystemExit("bench needs %s" % tool)
    print("cores: %d" % os.cpu_count())
    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-bench-parallel-"))
    nginx = stop_relay = None
    try:
        www = work / "www"
        generate(www, args.pages)
        paths = small_files(www, args.files)
        (work / "logs").mkdir()
        nginx, port = start_nginx(work, www, work / "logs" / "req.log")
        relay_port, stop_relay = start_relay(port, args.delay)
        if "mirror" in parts:
            bench_mirror(args, work, relay_port)
        if "list" in parts:
            res = bench_list(args, work, "http://127.0.0.1:%d" % relay_port, paths, "delay")
            print_list("list: %d small files at %.0f ms a request"
                       % (len(paths), args.delay * 1000), res,
                       ["aria2c -j8", "curl --parallel-max 8"])
        if "loopback" in parts:
            res = bench_list(args, work, "http://127.0.0.1:%d" % port, paths, "loopback")
            print_list("loopback: %d small files, no delay" % len(paths), res,
                       ["tarva --parallel=1"])
            extra = (res["tarva --parallel=8"][2] - res["tarva --parallel=1"][2]) / 7
            print("  peak memory for each slot past the first: %.0f KiB  (goal <= 1024)" % extra)
    finally:
        if stop_relay:
            stop_relay()
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
