#!/usr/bin/python3
"""Download one large file from nginx on loopback, over HTTP and HTTPS, with
tarva, curl and lftp in the same run, alternating, several rounds; print the
medians of wall time, CPU time (user+sys) and peak memory, and the ratios
tarva/peer.  Each command's file is compared with the original once.  A
plain read/write copy of the same HTTP download with a large buffer shows
how close that is to the limit of this machine.

    bench/http_download.py [--size-mb N] [--rounds N] [--tarva PATH]

Needs nginx, openssl, curl, lftp and /usr/bin/time (Debian packages); tarva defaults to
build/release/tarva (./run.sh builds it).
"""

import argparse
import filecmp
import os
import pathlib
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port):
    for _ in range(200):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nginx did not start")


def measure(cmd, out):
    """Run cmd; return (wall seconds, cpu seconds, peak RSS in KiB).

    /usr/bin/time execs the command from a small process, so the peak RSS
    is the command's own and not that of the interpreter that forked it.
    """
    if os.path.exists(out):
        os.unlink(out)
    stats = out + ".time"
    p = subprocess.run(["/usr/bin/time", "-o", stats, "-f", "%e %U %S %M", *cmd],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit("failed: %s\n%s" % (" ".join(cmd), p.stderr.decode()))
    wall, user, sys_, rss = open(stats).read().split()[-4:]
    return float(wall), float(user) + float(sys_), int(rss)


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
  server {{ listen 127.0.0.1:{sport} ssl; root {www};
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
        for scheme, port in (("http", hport), ("https", sport)):
            cmds = commands(scheme, port)
            results = {name: [] for name in cmds}
            for rnd in range(args.rounds):
                for name, cmd in cmds.items():
                    results[name].append(measure(cmd, out))
                    if os.path.getsize(out) != args.size_mb << 20:
                        raise SystemExit("%s wrote a wrong size" % name)
                    # A fast copy must also be a faithful one: the bytes are
                    # compared once per command (outside the measured time).
                    if rnd == 0 and not filecmp.cmp(out, big, shallow=False):
                        raise SystemExit("%s wrote wrong bytes" % name)
            med = {n: [statistics.median(x[i] for x in r) for i in range(3)]
                   for n, r in results.items()}
            print("\n%s" % scheme.upper())
            print("  %-11s %9s %9s %10s" % ("", "wall s", "cpu s", "peak KiB"))
            for n, (w, c, m) in med.items():
                print("  %-11s %9.3f %9.3f %10d" % (n, w, c, m))
            t = med["tarva"]
            for peer in ("curl", "lftp", "plain copy"):
                if peer in med:
                    p = med[peer]
                    print("  tarva/%-10s wall %.2f  cpu %.2f  memory %.2f" %
                          (peer, t[0] / p[0], t[1] / p[1], t[2] / p[2]))
    finally:
        if nginx:
            nginx.terminate()
            nginx.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
