#!/usr/bin/python3
"""Mirror a tree of small files (default 2,000 files of 1-8 KiB in 50
directories, two levels deep) from vsftpd on loopback with `tarva -r` and
with `lftp -c mirror` in the same run, alternating, several rounds; print
the medians of wall time, CPU time (user+sys) and peak memory, and the
ratios tarva/lftp.  Each mirror is compared with the tree file by file.

    bench/ftp_mirror.py [--files N] [--dirs N] [--rounds N] [--tarva PATH]

Needs root (vsftpd drops privileges itself), vsftpd, lftp and /usr/bin/time
(Debian packages); tarva defaults to build/release/tarva (./run.sh builds
it).
"""

import argparse
import filecmp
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


def measure(cmd, cwd):
    """Run cmd in cwd; return (wall seconds, cpu seconds, peak RSS in KiB)."""
    stats = str(cwd) + ".time"
    p = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%e %U %S %M", *cmd], cwd=cwd,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode()[-2000:]))
    wall, user, sys_, rss = open(stats).read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss)


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    if cmp.left_only or cmp.right_only or cmp.diff_files or cmp.funny_files:
        return False
    _, mismatch, errors = filecmp.cmpfiles(a, b, cmp.common_files, shallow=False)
    return not mismatch and not errors and all(
        same_tree(os.path.join(a, d), os.path.join(b, d)) for d in cmp.common_dirs)


def make_tree(root, files, dirs):
    rnd = random.Random(17)
    names = []
    for d in range(dirs):
        parent = "d%02d" % (d // 10)
        names.append(os.path.join(parent, "s%02d" % d))
    for i in range(files):
        p = root / names[i % dirs] / ("file%04d.txt" % i)
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(rnd.randbytes(rnd.randint(1024, 8192)))
    for d in root.rglob("*"):
        if d.is_dir():
            d.chmod(0o755)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--dirs", type=int, default=50)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("bench needs root to start vsftpd")
    for tool in ("vsftpd", "lftp"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            raise SystemExit("bench needs %s" % tool)

    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-ftpmirror-"))
    server = None
    try:
        anon = work / "anon"
        anon.mkdir(mode=0o755)
        (work / "empty").mkdir(mode=0o755)
        make_tree(anon / "tree", args.files, args.dirs)
        port = free_port()
        conf = work / "vsftpd.conf"
        conf.write_text("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
            "listen_port=%d" % port, "background=NO", "anonymous_enable=YES",
            "no_anon_password=YES", "local_enable=NO", "write_enable=NO",
            "anon_root=%s" % anon, "secure_chroot_dir=%s" % (work / "empty"),
            "connect_from_port_20=NO", "xferlog_enable=NO", "seccomp_sandbox=NO",
            "pasv_enable=YES", "use_sendfile=YES", "max_per_ip=0", "max_clients=0", ""]))
        server = subprocess.Popen([shutil.which("vsftpd") or "/usr/sbin/vsftpd", str(conf)])
        wait_port(port, "vsftpd")
        url = "ftp://127.0.0.1:%d/tree/" % port
        cmds = {
            "tarva": (lambda out: [args.tarva, "-q", "-r", "-l", "inf", "-nH", url],
                      lambda out: out / "tree"),
            "lftp": (lambda out: ["lftp", "-c", "set ftp:passive-mode on; mirror %s %s"
                                  % (url, out / "tree")],
                     lambda out: out / "tree"),
        }
        print("tree: %d files in %d directories, rounds: %d" % (args.files, args.dirs,
                                                                 args.rounds))
        results = {name: [] for name in cmds}
        for rnd in range(args.rounds):
            for name, (cmd, where) in cmds.items():
                out = work / ("%s%d" % (name, rnd))
                out.mkdir()
                results[name].append(measure(cmd(out), out))
                if rnd == 0 and not same_tree(where(out), anon / "tree"):
                    raise SystemExit("%s mirrored a different tree" % name)
                shutil.rmtree(out)
        med = {n: [statistics.median(x[i] for x in r) for i in range(3)]
               for n, r in results.items()}
        print("\nFTP mirror")
        print("  %-11s %9s %9s %10s" % ("", "wall s", "cpu s", "peak KiB"))
        for n, (w, c, m) in med.items():
            print("  %-11s %9.3f %9.3f %10d" % (n, w, c, m))
        t, p = med["tarva"], med["lftp"]
        print("  tarva/lftp   wall %.2f  cpu %.2f  memory %.2f" %
              (t[0] / p[0], t[1] / p[1], t[2] / p[2]))
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
