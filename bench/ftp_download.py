#!/usr/bin/python3
"""Download one large file from vsftpd on loopback over FTP (passive mode)
with tarva, curl and lftp in the same run, alternating, several rounds;
print the medians of wall time, CPU time (user+sys) and peak memory, and
the ratios tarva/peer.  Each command's file is compared with the original
once.

    bench/ftp_download.py [--size-mb N] [--rounds N] [--tarva PATH]

Needs root (vsftpd drops privileges itself), vsftpd, curl, lftp and
/usr/bin/time (Debian packages); tarva defaults to build/release/tarva
(./run.sh builds it).
"""

import argparse
import filecmp
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import tempfile
import time

from benchlib import ROOT, free_port, wait_port


def measure(cmd, out):
    """Run cmd; return (wall seconds, cpu seconds, peak RSS in KiB)."""
    if os.path.exists(out):
        os.unlink(out)
    stats = out + ".time"
    p = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%e %U %S %M", *cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode()))
    wall, user, sys_, rss = open(stats).read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    args = ap.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("bench needs root to start vsftpd")
    for tool in ("vsftpd", "curl", "lftp"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            raise SystemExit("bench needs %s" % tool)

    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-ftpbench-"))
    server = None
    try:
        anon = work / "anon"
        anon.mkdir(mode=0o755)
        (work / "empty").mkdir(mode=0o755)
        big = anon / "big.bin"
        with open(big, "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(args.size_mb):
                f.write(chunk)
        port = free_port()
        conf = work / "vsftpd.conf"
        conf.write_text("\n".join([
            "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
            "listen_port=%d" % port, "background=NO", "anonymous_enable=YES",
            "no_anon_password=YES", "local_enable=NO", "write_enable=NO",
            "anon_root=%s" % anon, "secure_chroot_dir=%s" % (work / "empty"),
            "connect_from_port_20=NO", "xferlog_enable=NO", "seccomp_sandbox=NO",
            "pasv_enable=YES", "use_sendfile=YES", ""]))
        server = subprocess.Popen([shutil.which("vsftpd") or "/usr/sbin/vsftpd", str(conf)])
        wait_port(port, "vsftpd")
        out = str(work / "out.bin")
        url = "ftp://127.0.0.1:%d/big.bin" % port
        cmds = {
            "tarva": [args.tarva, "-q", "-O", out, url],
            "curl": ["curl", "-s", "-o", out, url],
            "lftp": ["lftp", "-c", "set ftp:passive-mode on; get %s -o %s" % (url, out)],
        }
        print("file: %d MiB, rounds: %d" % (args.size_mb, args.rounds))
        results = {name: [] for name in cmds}
        for rnd in range(args.rounds):
            for name, cmd in cmds.items():
                results[name].append(measure(cmd, out))
                if os.path.getsize(out) != args.size_mb << 20:
                    raise SystemExit("%s wrote a wrong size" % name)
                if rnd == 0 and not filecmp.cmp(out, big, shallow=False):
                    raise SystemExit("%s wrote wrong bytes" % name)
        med = {n: [statistics.median(x[i] for x in r) for i in range(3)]
               for n, r in results.items()}
        print("\nFTP")
        print("  %-11s %9s %9s %10s" % ("", "wall s", "cpu s", "peak KiB"))
        for n, (w, c, m) in med.items():
            print("  %-11s %9.3f %9.3f %10d" % (n, w, c, m))
        t = med["tarva"]
        for peer in ("curl", "lftp"):
            p = med[peer]
            print("  tarva/%-10s wall %.2f  cpu %.2f  memory %.2f" %
                  (peer, t[0] / p[0], t[1] / p[1], t[2] / p[2]))
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
