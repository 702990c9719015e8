#!/usr/bin/python3
"""Download one large file from nginx on loopback, over HTTP and HTTPS, with
tarva, curl and lftp in the same run, alternating, several rounds; print the
medians of wall time, CPU time (user+sys) and peak memory, and the ratios
tarva/peer.  Each command's file is compared with the original once.  A
plain read/write copy of the same HTTP download with a large buffer shows
how close that is to the limit of this machine.

The HTTPS server speaks TLS 1.2 and 1.3 and takes the client's order of
suites, as nginx does by default; the suite each command negotiated is
shown (from nginx's log), with the cipher's own limit on this machine:
`openssl speed` of tarva's cipher in 16 KiB blocks (the size of a TLS
record), measured in the same run and turned into seconds per file.  The
server's CPU time per HTTPS download shows when the wall time is the
server's rather than the client's.  The goals are printed beside the
figures: tarva at most 0.8 of the faster peer in wall and CPU time, its
HTTPS time at most its HTTP time plus 1.2 times the cipher's, and a peak
memory under 8 MiB.

    bench/http_download.py [--size-mb N] [--rounds N] [--tarva PATH]

Needs nginx, openssl, curl, lftp and /usr/bin/time (Debian packages); tarva defaults to
build/release/tarva (./run.sh builds it).
"""

import argparse
import filecmp
import os
import pathlib
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

from benchlib import ROOT, free_port, wait_port


def cpu_ticks(pid):
    """User+system CPU time of a running process, in clock ticks."""
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def measure(cmd, out, server=None):
    """Run cmd; return (wall seconds, cpu seconds, peak RSS in KiB, server
    cpu seconds or None).

    /usr/bin/time execs the command from a small process, so the peak RSS
    is the command's own and not that of the interpreter that forked it.
    """
    if os.path.exists(out):
        os.unlink(out)
    stats = out + ".time"
    before = cpu_ticks(server) if server else 0
    p = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%e %U %S %M", *cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    served = (cpu_ticks(server) - before) / os.sysconf("SC_CLK_TCK") if server else None
    if p.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode()))
    wall, user, sys_, rss = open(stats).read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss), served


# The library's name of a suite's bulk cipher, for `openssl speed -evp`.
EVP_OF_SUITE = [("AES_128_GCM", "aes-128-gcm"), ("AES128-GCM", "aes-128-gcm"),
                ("AES_256_GCM", "aes-256-gcm"), ("AES256-GCM", "aes-256-gcm"),
                ("CHACHA20", "chacha20-poly1305")]


def cipher_seconds(evp, size_mb, rounds=3):
    """Seconds the cipher alone takes for size_mb MiB in 16 KiB records
    (median of a few one-second runs of openssl speed)."""
    rates = []
    for _ in range(rounds):
        p = subprocess.run(["openssl", "speed", "-evp", evp, "-bytes", "16384",
                            "-seconds", "1"], capture_output=True, text=True, check=True)
        # Last line: the cipher's name, then thousands of bytes per second.
        rates.append(float(p.stdout.strip().splitlines()[-1].split()[-1].rstrip("k")) * 1000)
    return (size_mb << 20) / statistics.median(rates)


PLAIN_COPY = r"""
import socket, sys
port, path, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.create_connection(("127.0.0.1", port))
s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
buf = bytearray(1 << 20)
view = memoryview(buf)
head = b""
with open(out, "wb", buffering=0) as f:
    while b"\r\n\r\n" not in head:
        n = s.recv_into(buf)
        head += bytes(view[:n])
    f.write(head.split(b"\r\n\r\n", 1)[1])
    while True:
        n = s.recv_into(buf)
        if not n:
            break
        f.write(view[:n])
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    args = ap.parse_args()
    for tool in ("nginx", "openssl", "curl", "lftp"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            raise SystemExit("bench needs %s" % tool)

    work = pathlib.Path(tempfile.mkdtemp(prefix="tarva-bench-"))
    nginx = None
    try:
        www = work / "www"
        www.mkdir()
        big = www / "big.bin"
        with open(big, "wb") as f:
            chunk = os.urandom(1 << 20)
            for _ in range(args.size_mb):
                f.write(chunk)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                        "-keyout", str(work / "key.pem"), "-out", str(work / "cert.pem"),
                        "-days", "2", "-subj", "/CN=localhost",
                        "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                       check=True, capture_output=True)
        (www / "small.txt").write_text("small\n")
        hport, sport = free_port(), free_port()
        for d in ("logs", "tmp"):
            (work / d).mkdir()
        (work / "nginx.conf").write_text(f"""
daemon off; master_process off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  access_log off; sendfile on; tcp_nopush on;
  client_body_temp_path {work}/tmp/b; proxy_temp_path {work}/tmp/p;
  fastcgi_temp_path {work}/tmp/f; uwsgi_temp_path {work}/tmp/u; scgi_temp_path {work}/tmp/s;
  server {{ listen 127.0.0.1:{hport}; root {www}; }}
  log_format suite '$ssl_protocol $ssl_cipher';
  server {{ listen 127.0.0.1:{sport} ssl; root {www}; ssl_protocols TLSv1.2 TLSv1.3;
           access_log {work}/logs/suite.log suite;
           ssl_certificate {work}/cert.pem; ssl_certificate_key {work}/key.pem; }}
}}
""")
        nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx",
                                  "-p", str(work), "-c", str(work / "nginx.conf")])
        wait_port(hport)
        wait_port(sport)
        out = str(work / "out.bin")
        ca = str(work / "cert.pem")

        def commands(scheme, port):
            url = "%s://127.0.0.1:%d/big.bin" % (scheme, port)
            cmds = {
                "tarva": [args.tarva, "-q", "--ca-certificate=" + ca, "-O", out, url],
                "curl": ["curl", "-s", "--cacert", ca, "-o", out, url],
                "lftp": ["lftp", "-c", "set ssl:ca-file %s; get %s -o %s" % (ca, url, out)],
            }
            if scheme == "http":
                cmds["plain copy"] = [sys.executable, "-c", PLAIN_COPY, str(port), "/big.bin", out]
            return cmds

        print("file: %d MiB, rounds: %d" % (args.size_mb, args.rounds))
        suite_log = work / "logs" / "suite.log"
        medians = {}
        for scheme, port in (("http", hport), ("https", sport)):
            cmds = commands(scheme, port)
            results = {name: [] for name in cmds}
            suites = {}
            for rnd in range(args.rounds):
                for name, cmd in cmds.items():
                    logged = suite_log.read_text() if suite_log.exists() else ""
                    results[name].append(measure(cmd, out, nginx.pid))
                    if scheme == "https" and rnd == 0:
                        lines = suite_log.read_text()[len(logged):].split("\n")
                        suites[name] = lines[0] if lines else "?"
                    if os.path.getsize(out) != args.size_mb << 20:
                        raise SystemExit("%s wrote a wrong size" % name)
                    # A fast copy must also be a faithful one: the bytes are
                    # compared once per command (outside the measured time).
                    if rnd == 0 and not filecmp.cmp(out, big, shallow=False):
                        raise SystemExit("%s wrote wrong bytes" % name)
            med = {n: [statistics.median(x[i] for x in r) for i in range(4)]
                   for n, r in results.items()}
            medians[scheme] = med
            print("\n%s" % scheme.upper())
            print("  %-11s %9s %9s %10s %9s  %s" % ("", "wall s", "cpu s", "peak KiB",
                                                   "server s", "suite" if suites else ""))
            for n, (w, c, m, srv) in med.items():
                print("  %-11s %9.3f %9.3f %10d %9.3f  %s" % (n, w, c, m, srv, suites.get(n, "")))
            t = med["tarva"]
            for peer in ("curl", "lftp", "plain copy"):
                if peer in med:
                    p = med[peer]
                    print("  tarva/%-10s wall %.2f  cpu %.2f  memory %.2f" %
                          (peer, t[0] / p[0], t[1] / p[1], t[2] / p[2]))
            if scheme == "https":
                cipher = suites.get("tarva", "").split()[-1:]
                evp = next((e for key, e in EVP_OF_SUITE if cipher and key in cipher[0]), None)
                if not evp:
                    print("  no speed figure for the suite %s" % suites.get("tarva"))
                    continue
                limit = cipher_seconds(evp, args.size_mb)
                http = medians["http"]["tarva"]
                fast_wall = min(med["curl"][0], med["lftp"][0])
                fast_cpu = min(med["curl"][1], med["lftp"][1])
                print("  cipher %s alone (openssl speed, 16 KiB records): %.3f s" % (evp, limit))
                print("  goals:")
                print("    tarva/faster peer      wall %.2f  cpu %.2f  (at most 0.80)" %
                      (t[0] / fast_wall, t[1] / fast_cpu))
                print("    HTTPS vs HTTP + 1.2 x cipher  wall %.3f <= %.3f  cpu %.3f <= %.3f  %s" %
                      (t[0], http[0] + 1.2 * limit, t[1], http[1] + 1.2 * limit,
                       "met" if t[0] <= http[0] + 1.2 * limit and t[1] <= http[1] + 1.2 * limit
                       else "not met"))
                print("    peak memory            %d KiB  (under 8192)" % t[2])
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
