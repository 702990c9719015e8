"""Fixtures shared by the integration tests.

Every test runs the real `tarva` binary (path in TARVA_BIN) with a fresh
HOME and working directory, against servers the tests start themselves on
free loopback ports.  Servers are stopped when the test ends, pass or fail.

- `tarva`: run the binary; returns a Result with .returncode, .stdout,
  .stderr (text) and .cwd (the working directory as a pathlib.Path).
- `http_server`: a scripted HTTP/1.1 server whose answers each test
  declares (status, headers, body, chunked framing, delays, dropping the
  connection after N bytes, raw bytes) and which records every request.
- `nginx`: a factory that starts Debian's nginx with a generated
  configuration (`-p DIR -c CONF`, `daemon off`, logs inside DIR).
"""

import os
import pathlib
import shutil
import signal
import socket
import subprocess
import threading
import time
from dataclasses import dataclass, field

import pytest

TARVA_BIN = os.environ.get("TARVA_BIN", "")


def free_port(host="127.0.0.1"):
    """A loopback port that was free a moment ago."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for_port(port, host="127.0.0.1", timeout=10.0, proc=None):
    """Wait until something listens on the port; fail if proc dies first."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc is not None and proc.poll() is not None:
            raise RuntimeError("server exited with status %s" % proc.returncode)
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise TimeoutError("nothing listens on %s:%d" % (host, port))


def stop_process(proc):
    """End a server process: politely first, then for sure."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


# ---------------------------------------------------------------- tarva

@dataclass
class Result:
    returncode: int
    stdout: str
    stderr: str
    cwd: pathlib.Path

    @property
    def output(self):
        return self.stdout + self.stderr


class TarvaRunner:
    def __init__(self, tmp_path):
        self.home = tmp_path / "home"
        self.cwd = tmp_path / "work"
        self.home.mkdir()
        self.cwd.mkdir()
        env = {k: v for k, v in os.environ.items()
               if k.lower() not in ("http_proxy", "https_proxy", "ftp_proxy",
                                    "no_proxy", "all_proxy", "tarvarc",
                                    "system_tarvarc")}
        env.update(HOME=str(self.home), LC_ALL="C", LANG="C", TZ="UTC",
                   TERM="dumb")
        # The system startup file of an installed copy must not interfere.
        env["SYSTEM_TARVARC"] = str(tmp_path / "no-system-tarvarc")
        self.env = env

    def popen(self, *args, env=None, cwd=None, **kw):
        e = dict(self.env)
        if env:
            e.update(env)
        return subprocess.Popen([TARVA_BIN, *map(str, args)], env=e,
                                cwd=str(cwd or self.cwd), **kw)

    def __call__(self, *args, env=None, cwd=None, input=None, timeout=120):
        e = dict(self.env)
        if env:
            for k, v in env.items():
                if v is None:
                    e.pop(k, None)
                else:
                    e[k] = v
        p = subprocess.run([TARVA_BIN, *map(str, args)], env=e,
                           cwd=str(cwd or self.cwd), input=input,
                           capture_output=True, timeout=timeout)
        return Result(p.returncode, p.stdout.decode("utf-8", "replace"),
                      p.stderr.decode("utf-8", "replace"),
                      pathlib.Path(cwd or self.cwd))


@pytest.fixture
def tarva(tmp_path):
    if not TARVA_BIN or not os.path.exists(TARVA_BIN):
        pytest.fail("TARVA_BIN does not name the built binary")
    return TarvaRunner(tmp_path)


# ---------------------------------------------------------- http_server

@dataclass
class Request:
    method: str
    target: str
    version: str
    headers: list          # [(name, value)] in the order received
    body: bytes
    raw_head: bytes

    def header(self, name, default=None):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return default

    @property
    def header_names(self):
        return [k for k, _ in self.headers]


@dataclass
class Response:
    """One scripted answer.

    status/reason/headers/body build a normal response; Content-Length is
    added unless `headers` has one, `chunked` is set or `no_length` is true.
    `chunks` gives the chunk sizes for chunked framing (default: one chunk).
    `raw` sends exactly these bytes instead.  `delay` sleeps before
    answering; `drop_after` closes the connection after that many bytes of
    the whole response; `stall` keeps the connection open without sending
    after the response has been sent (or after drop_after bytes) for that
    many seconds.  `close` closes the connection after the response.
    `handler(request, sock)` takes over the connection entirely.
    """
    status: int = 200
    reason: str = None
    headers: list = field(default_factory=list)
    body: bytes = b""
    chunked: bool = False
    chunks: list = None
    trailers: list = None
    no_length: bool = False
    raw: bytes = None
    delay: float = 0
    drop_after: int = None
    stall: float = 0
    close: bool = False
    handler: object = None

    def encode(self, request):
        if self.raw is not None:
            return self.raw
        reason = self.reason if self.reason is not None else {
            200: "OK", 201: "Created", 204: "No Content", 206: "Partial Content",
            301: "Moved Permanently", 302: "Found", 303: "See Other",
            304: "Not Modified", 307: "Temporary Redirect",
            308: "Permanent Redirect", 400: "Bad Request", 401: "Unauthorized",
            403: "Forbidden", 404: "Not Found", 416: "Range Not Satisfiable",
            500: "Internal Server Error", 503: "Service Unavailable",
        }.get(self.status, "Status")
        body = self.body if isinstance(self.body, bytes) else self.body.encode()
        head = ["HTTP/1.1 %d %s" % (self.status, reason)]
        names = {k.lower() for k, _ in self.headers}
        head += ["%s: %s" % (k, v) for k, v in self.headers]
        if self.chunked:
            if "transfer-encoding" not in names:
                head.append("Transfer-Encoding: chunked")
            payload = b""
            sizes = self.chunks or ([len(body)] if body else [])
            pos = 0
            for n in sizes:
                payload += b"%x\r\n" % n + body[pos:pos + n] + b"\r\n"
                pos += n
            payload += b"0\r\n"
            for k, v in self.trailers or []:
                payload += ("%s: %s\r\n" % (k, v)).encode()
            payload += b"\r\n"
        else:
            payload = body
            if "content-length" not in names and not self.no_length:
                head.append("Content-Length: %d" % len(body))
        if self.close and "connection" not in names:
            head.append("Connection: close")
        if request is not None and request.method == "HEAD":
            payload = b""
        return ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + payload


class ScriptedHTTPServer:
    """A small threaded HTTP/1.1 server for exact protocol behaviour.

    routes: path (the request target without the query, or the whole
    target) -> a Response, a list of Responses served in turn (the last one
    repeats), or a callable(request) -> Response.  Unknown paths get 404.
    """

    def __init__(self, host="127.0.0.1"):
        self.host = host
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.routes = {}
        self.counters = {}
        self.requests = []
        self.connections = 0
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.threads = []
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    # -- declaring behaviour
    def route(self, path, *responses, **kw):
        if kw:
            responses = (Response(**kw),)
        self.routes[path] = list(responses) if len(responses) != 1 else responses[0]
        self.counters[path] = 0
        return self

    def url(self, path="/"):
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "http://%s:%d%s" % (host, self.port, path)

    @property
    def base(self):
        return self.url("")

    # -- serving
    def _serve(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.connections += 1
            t = threading.Thread(target=self._connection, args=(conn,), daemon=True)
            t.start()
            self.threads.append(t)

    def _pick(self, req):
        path = req.target
        key = path if path in self.routes else path.split("?", 1)[0]
        if key not in self.routes:
            # absolute-form targets through a proxy
            for k in self.routes:
                if path.endswith(k) and "://" in path:
                    key = k
                    break
        r = self.routes.get(key)
        if r is None:
            return Response(404, body=b"not found\n")
        if callable(r) and not isinstance(r, Response):
            return r(req)
        if isinstance(r, list):
            with self.lock:
                i = self.counters[key]
                self.counters[key] = i + 1
            return r[min(i, len(r) - 1)]
        return r

    def _read_request(self, conn, buf):
        while b"\r\n\r\n" not in buf:
            data = conn.recv(65536)
            if not data:
                return None, buf
            buf += data
            if len(buf) > 1 << 20:
                return None, b""
        head, buf = buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        method, target = parts[0], parts[1] if len(parts) > 1 else ""
        version = parts[2] if len(parts) > 2 else ""
        headers = []
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers.append((k, v.strip()))
        req = Request(method, target, version, headers, b"", head + b"\r\n\r\n")
        length = int(req.header("Content-Length", "0") or 0)
        if req.header("Expect", "").lower() == "100-continue":
            pass  # answered by a scripted handler when a test wants it
        while len(buf) < length:
            data = conn.recv(65536)
            if not data:
                break
            buf += data
        req.body, buf = buf[:length], buf[length:]
        return req, buf

    def _connection(self, conn):
        conn.settimeout(30)
        buf = b""
        try:
            while not self.stopping.is_set():
                req, buf = self._read_request(conn, buf)
                if req is None:
                    return
                with self.lock:
                    self.requests.append(req)
                resp = self._pick(req)
                if resp.handler is not None:
                    resp.handler(req, conn)
                    return
                if resp.delay:
                    time.sleep(resp.delay)
                data = resp.encode(req)
                if resp.drop_after is not None:
                    conn.sendall(data[:resp.drop_after])
                    if resp.stall:
                        self.stopping.wait(resp.stall)
                    return
                conn.sendall(data)
                if resp.stall:
                    self.stopping.wait(resp.stall)
                    return
                if resp.close or req.header("Connection", "").lower() == "close" \
                        or req.version == "HTTP/1.0" and \
                        req.header("Connection", "").lower() != "keep-alive":
                    return
        except OSError:
            pass
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            conn.close()

    def stop(self):
        self.stopping.set()
        self.sock.close()
        self.thread.join(timeout=5)


@pytest.fixture
def http_server():
    servers = []

    def make(host="127.0.0.1"):
        s = ScriptedHTTPServer(host)
        servers.append(s)
        return s

    first = make()
    first.new = make      # a second server when a test needs one
    yield first
    for s in servers:
        s.stop()


# ---------------------------------------------------------------- nginx

NGINX = shutil.which("nginx") or "/usr/sbin/nginx"


class Nginx:
    """nginx serving `root` on a free loopback port, optionally over TLS."""

    def __init__(self, base, cert=None, key=None, extra_server="",
                 extra_http="", client_ca=None, host="127.0.0.1"):
        self.dir = base
        self.root = base / "www"
        self.root.mkdir(parents=True, exist_ok=True)
        (base / "logs").mkdir(exist_ok=True)
        (base / "tmp").mkdir(exist_ok=True)
        self.host = host
        self.port = free_port(host)
        self.tls = cert is not None
        bracketed = "[%s]" % host if ":" in host else host
        listen = "%s:%d%s" % (bracketed, self.port, " ssl" if self.tls else "")
        tls = ""
        if self.tls:
            tls = "ssl_certificate %s;\n ssl_certificate_key %s;\n" % (cert, key)
            if client_ca:
                tls += "ssl_client_certificate %s;\n ssl_verify_client on;\n" % client_ca
        conf = f"""
daemon off;
master_process off;
worker_processes 1;
pid {base}/nginx.pid;
error_log {base}/logs/error.log warn;
events {{ worker_connections 256; }}
http {{
  access_log {base}/logs/access.log;
  client_body_temp_path {base}/tmp/body;
  proxy_temp_path {base}/tmp/proxy;
  fastcgi_temp_path {base}/tmp/fastcgi;
  uwsgi_temp_path {base}/tmp/uwsgi;
  scgi_temp_path {base}/tmp/scgi;
  types {{ text/html html htm; text/css css; text/plain txt;
           image/png png; application/octet-stream bin; }}
  default_type application/octet-stream;
  keepalive_requests 1000;
  {extra_http}
  server {{
    listen {listen};
    server_name localhost;
    root {self.root};
    {tls}
    {extra_server}
  }}
}}
"""
        self.conf = base / "nginx.conf"
        self.conf.write_text(conf)
        self.proc = subprocess.Popen([NGINX, "-p", str(base), "-c", str(self.conf)],
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(base / "logs" / "stderr.log", "wb"))
        try:
            wait_for_port(self.port, host, proc=self.proc)
        except Exception:
            self.stop()
            raise RuntimeError("nginx did not start: " +
                               (base / "logs" / "stderr.log").read_text() +
                               (base / "logs" / "error.log").read_text()
                               if (base / "logs" / "error.log").exists() else "")

    def url(self, path="/", host=None):
        scheme = "https" if self.tls else "http"
        host = host or self.host
        if ":" in host:
            host = "[%s]" % host
        return "%s://%s:%d%s" % (scheme, host, self.port, path)

    _barriers = 0

    def read_log(self, path=None):
        """The text of an access log once nginx has written every request
        made so far.  A client can see a whole response before nginx logs
        it, so one more request goes to the same single process and the
        log is read once that one is in it; its lines are left out.  A
        barrier that never shows fails the test: what the log lacks then
        says nothing."""
        p = pathlib.Path(path) if path else self.dir / "logs" / "access.log"
        Nginx._barriers += 1
        token = "/__log_barrier_%d" % Nginx._barriers
        host = "[%s]" % self.host if ":" in self.host else self.host
        failure = ""
        try:
            with socket.create_connection((self.host, self.port), timeout=2) as s:
                if self.tls:
                    import ssl
                    ctx = ssl.create_default_context()
                    ctx.check_hostname = False
                    ctx.verify_mode = ssl.CERT_NONE
                    s = ctx.wrap_socket(s)
                s.sendall(("GET %s HTTP/1.0\r\nHost: %s\r\n\r\n" % (token, host)).encode())
                while s.recv(4096):
                    pass
        except OSError as e:
            # nginx may log a request whose answer went wrong; the wait says.
            failure = " (the request failed: %s)" % e
        deadline = time.monotonic() + 10
        text = ""
        while token not in text:
            if time.monotonic() > deadline:
                pytest.fail("nginx never logged %s in %s%s; the log so far:\n%s"
                            % (token, p, failure, text))
            time.sleep(0.02)
            text = p.read_text() if p.exists() else ""
        return "".join(line for line in text.splitlines(keepends=True) if "/__log_barrier_" not in line)

    def access_log(self):
        return self.read_log()

    def stop(self):
        stop_process(self.proc)


@pytest.fixture
def nginx(tmp_path):
    started = []

    def start(**kw):
        n = Nginx(tmp_path / ("nginx%d" % len(started)), **kw)
        started.append(n)
        return n

    yield start
    for n in started:
        n.stop()
