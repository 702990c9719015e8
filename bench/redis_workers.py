#!/usr/bin/python3
"""One crawl shared by four workers through Redis, beside one worker alone,
in the same run: a generated site of about 20,000 pages from nginx behind a
relay that adds a 50 ms round trip to every exchange (a server across a
network), the crawl state in a redis-server on loopback.  Prints both wall
times and their ratio (the goal: four workers in at most 0.3 times one
worker's time) and checks in nginx's log that the four fetched no URL twice.

    bench/redis_workers.py [--children N] [--levels N] [--delay MS] [--tarva PATH]

The site is one page served for every URL (nginx try_files), so it costs no
disk: each page links to N child directories (27 by default), and -l 3
makes 1 + 27 + 729 + 19,683 = 20,440 pages.  One worker alone takes some
seventeen minutes at 50 ms a page; --children 10 gives 1,111 pages for a
quick look.

tarva defaults to build/release/tarva (./run.sh builds it).
"""

import argparse
import asyncio
import collections
import pathlib
import shutil
import subprocess
import tempfile
import threading
import time

from benchlib import ROOT, free_port, wait_port


def page(children):
    return ("<html><head><title>x</title></head><body>\n"
            + "".join('<a href="%d/">child %d</a>\n' % (k, k) for k in range(children))
            + '<a href="../">parent</a>\n</body></html>\n')


def start_nginx(work, children):
    www = work / "www"
    www.mkdir()
    (www / "page.html").write_text(page(children))
    for d in ("logs", "tmp"):
        (work / d).mkdir()
    port = free_port()
    (work / "nginx.conf").write_text(f"""
daemon off; master_process off; worker_processes 1;
pid {work}/nginx.pid; error_log {work}/logs/error.log;
events {{ worker_connections 256; }}
http {{
  log_format req '$request_uri';
  access_log {work}/logs/req.log req;
  keepalive_requests 1000000;
  types {{ text/html html; }}
  client_body_temp_path {work}/tmp/b; proxy_temp_path {work}/tmp/p;
  fastcgi_temp_path {work}/tmp/f; uwsgi_temp_path {work}/tmp/u; scgi_temp_path {work}/tmp/s;
  server {{
    listen 127.0.0.1:{port}; root {www};
    location = /robots.txt {{ return 404; }}
    location / {{ default_type text/html; try_files /page.html =404; }}
  }}
}}
""")
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    proc = subprocess.Popen([nginx, "-p", str(work), "-c", str(work / "nginx.conf")],
                            stderr=subprocess.DEVNULL)
    wait_port(port)
    return proc, port


class Relay:
    """A TCP relay on loopback that holds every chunk for half the delay in
    each direction, in order, so that each request and its response cost
    one added round trip however many connections are open."""

    def __init__(self, target_port, delay):
        self.target, self.half = target_port, delay / 2
        self.port = free_port()
        self.loop = asyncio.new_event_loop()
        started = threading.Event()
        threading.Thread(target=self._run, args=(started,), daemon=True).start()
        started.wait()

    def _run(self, started):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(
            asyncio.start_server(self._client, "127.0.0.1", self.port))
        started.set()
        self.loop.run_until_complete(server.serve_forever())

    async def _pipe(self, reader, writer):
        held = collections.deque()
        arrived = asyncio.Event()
        done = False

        async def send():
            while not done or held:
                if not held:
                    arrived.clear()
                    await arrived.wait()
                    continue
                due, data = held.popleft()
                await asyncio.sleep(max(0.0, due - self.loop.time()))
                writer.write(data)
                await writer.drain()
            writer.close()

        sender = asyncio.ensure_future(send())
        try:
            while data := await reader.read(65536):
                held.append((self.loop.time() + self.half, data))
                arrived.set()
        except (ConnectionError, OSError):
            pass
        done = True
        arrived.set()
        try:
            await sender
        except (ConnectionError, OSError):
            pass

    async def _client(self, creader, cwriter):
        try:
            sreader, swriter = await asyncio.open_connection("127.0.0.1", self.target)
        except OSError:
            cwriter.close()
            return
        await asyncio.gather(self._pipe(creader, swriter), self._pipe(sreader, cwriter))


def start_redis(work):
    port = free_port()
    proc = subprocess.Popen(["redis-server", "--port", str(port), "--bind", "127.0.0.1",
                             "--save", "", "--appendonly", "no", "--dir", str(work)],
                            stdout=subprocess.DEVNULL)
    wait_port(port, "redis-server")
    return proc, port


def crawl(tarva, workers, url, state, levels, work):
    """Wall seconds of WORKERS processes crawling URL together."""
    started = time.monotonic()
    procs = []
    for i in range(workers):
        d = work / ("w%d" % i)
        d.mkdir(parents=True)
        procs.append(subprocess.Popen(
            [tarva, "-r", "-l", str(levels), "-nH", "-q", "--crawl-state=" + state, url],
            cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    for p in procs:
        if p.wait() != 0:
            raise SystemExit("a worker exited with status %d" % p.returncode)
    return time.monotonic() - started


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--children", type=int, default=27)
    ap.add_argument("--levels", type=int, default=3)
    ap.add_argument("--delay", type=float, default=50, help="added round trip, milliseconds")
    ap.add_argument("--tarva", default=str(ROOT / "build/release/tarva"))
    a = ap.parse_args()
    a.tarva = str(pathlib.Path(a.tarva).resolve())
    pages = sum(a.children ** k for k in range(a.levels + 1))
    with tempfile.TemporaryDirectory(prefix="tarva-redis-bench-") as tmp:
        work = pathlib.Path(tmp)
        (work / "nginx").mkdir()
        nginx, nginx_port = start_nginx(work / "nginx", a.children)
        redis, redis_port = start_redis(work)
        relay = Relay(nginx_port, a.delay / 1000)
        url = "http://127.0.0.1:%d/" % relay.port
        log = work / "nginx" / "logs" / "req.log"
        try:
            print("%d pages, %g ms added a round trip" % (pages, a.delay))
            one = crawl(a.tarva, 1, url, "redis://127.0.0.1:%d/one" % redis_port, a.levels,
                        work / "one")
            log.write_text("")
            four = crawl(a.tarva, 4, url, "redis://127.0.0.1:%d/four" % redis_port, a.levels,
                         work / "four")
            time.sleep(0.5)
            uris = log.read_text().split()
            twice = [u for u, n in collections.Counter(uris).items() if n > 1]
            print("one worker:   %8.1f s" % one)
            print("four workers: %8.1f s" % four)
            print("ratio four/one: %.3f (goal <= 0.3)" % (four / one))
            print("URLs fetched by the four: %d, twice: %d%s" % (
                len(uris), len(twice), (" " + " ".join(twice[:5])) if twice else ""))
        finally:
            nginx.terminate()
            redis.terminate()
            nginx.wait()
            redis.wait()


if __name__ == "__main__":
    main()
