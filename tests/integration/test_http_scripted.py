"""The HTTP transaction against the scripted server: exact requests, body
framings, faults in the answers, file names offered by the server and
redirections, judged by what the server received, what the user sees and
which files are written."""

import os

import pytest

from conftest import Response


def files_in(path):
    return sorted(p.relative_to(path).as_posix() for p in path.rglob("*"))


def test_request_line_and_header_order(tarva, http_server):
    http_server.route("/p", body=b"x")
    r = tarva("--referer=http://ref.test/", "--header=X-Extra: 1",
              "--header=Accept: text/plain", http_server.url("/p?q=1&r=%20"))
    assert r.returncode == 0, r.output
    (req,) = http_server.requests
    assert (req.method, req.target, req.version) == ("GET", "/p?q=1&r=%20", "HTTP/1.1")
    assert req.header_names == ["Referer", "User-Agent", "Accept", "Host",
                                "Connection", "X-Extra"]
    assert req.header("Accept") == "text/plain"
    assert req.header("Host") == "127.0.0.1:%d" % http_server.port
    assert req.header("Connection") == "Keep-Alive"
    assert req.header("User-Agent").startswith("Tarva/")
    assert (r.cwd / "p?q=1&r=%20").read_bytes() == b"x"


def test_body_data_and_body_file(tarva, http_server):
    http_server.route("/form", body=b"done")
    r = tarva("--method=post", "--body-data=a=1&b=two", "-O", "out",
              http_server.url("/form"))
    assert r.returncode == 0, r.output
    req = http_server.requests[-1]
    assert req.method == "POST"
    assert req.header_names[-2:] == ["Content-Type", "Content-Length"]
    assert req.header("Content-Type") == "application/x-www-form-urlencoded"
    assert req.body == b"a=1&b=two"

    (r.cwd / "body.bin").write_bytes(bytes(range(256)) * 40)
    r = tarva("--method=PUT", "--body-file=body.bin", "-O", "out",
              http_server.url("/form"))
    assert r.returncode == 0, r.output
    req = http_server.requests[-1]
    assert req.method == "PUT" and req.header("Content-Length") == "10240"
    assert req.body == bytes(range(256)) * 40

    r = tarva("--method=PUT", "--body-file=missing.bin", http_server.url("/form"))
    assert r.returncode != 0
    assert "BODY data file" in r.output and "missing.bin" in r.output
    assert len(http_server.requests) == 2


BODY = bytes((i * 7) % 251 for i in range(20000))


@pytest.mark.parametrize("framing, length_line", [
    (dict(chunked=True, chunks=[1, 4095, 10000, 5904]), "Length: unspecified"),
    (dict(no_length=True, close=True), "Length: unspecified"),
    (dict(), "Length: 20000 (20K)"),
])
def test_body_framings(tarva, http_server, framing, length_line):
    http_server.route("/f.bin", Response(body=BODY,
                                         headers=[("Content-Type", "application/x-thing")],
                                         **framing))
    r = tarva(http_server.url("/f.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f.bin").read_bytes() == BODY
    assert length_line + " [application/x-thing]" in r.output
    assert "saved [20000" in r.output


def test_dropped_connection_resumes_with_range(tarva, http_server):
    body = bytes(range(256)) * 4
    head_len = len(Response(body=body).encode(None)) - len(body)

    def answer(req):
        rng = req.header("Range")
        if rng is None:
            return Response(body=body, drop_after=head_len + 500)
        start = int(rng[len("bytes="):-1])
        return Response(206, body=body[start:], headers=[
            ("Content-Range", "bytes %d-%d/%d" % (start, len(body) - 1, len(body)))])

    http_server.route("/d.bin", answer)
    r = tarva("--tries=3", "--waitretry=0", http_server.url("/d.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "d.bin").read_bytes() == body
    assert "Connection closed at byte 500. Retrying." in r.output
    assert [q.header("Range") for q in http_server.requests] == [None, "bytes=500-"]
    assert "Length: 1024 (1.0K), 524 remaining" in r.output


@pytest.mark.parametrize("raw, message", [
    (b"HTTP/1.1 2x OK\r\n\r\n", "ERROR -1: Malformed status line."),
    (b"HTTP/1.1 200 OK\r\nX-Pad: " + b"a" * 70000 + b"\r\n\r\n", "Read error ("),
    (b"", "No data received."),
])
def test_malformed_heads_are_retried_then_given_up(tarva, http_server, raw, message):
    http_server.route("/m", Response(raw=raw, close=True))
    r = tarva("--tries=2", "--waitretry=0", http_server.url("/m"))
    assert r.returncode != 0
    assert message in r.output
    assert "Giving up." in r.output
    assert len(http_server.requests) == 2
    assert not (r.cwd / "m").exists()


def test_interim_heads_are_skipped(tarva, http_server):
    http_server.route("/c", Response(raw=b"HTTP/1.1 100 Continue\r\n\r\n"
                                         b"HTTP/1.1 100 Continue\r\nX: y\r\n\r\n"
                                         b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"))
    r = tarva("-S", http_server.url("/c"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "c").read_bytes() == b"ok"
    assert "  HTTP/1.1 200 OK\n  Content-Length: 2\n" in r.output


@pytest.mark.parametrize("disposition, name", [
    ('attachment; filename="../../../outside.txt"', "outside.txt"),
    ('attachment; filename="/etc/cron.d/evil"', "evil"),
    ("attachment; filename*=UTF-8''..%2F..%2Fenc.txt", "enc.txt"),
    ('attachment; filename="sub\\\\..\\\\win.txt"', "win.txt"),
    ('attachment; filename=".."', "dl"),
    ('attachment; filename="a\x1b[31mb.txt"', "a[31mb.txt"),
    ('attachment; filename="report 2024.csv"', "report 2024.csv"),
])
def test_content_disposition_names_stay_in_directory(tarva, http_server, tmp_path,
                                                     disposition, name):
    http_server.route("/dir/dl", Response(body=b"payload",
                                          headers=[("Content-Disposition", disposition)]))
    r = tarva("--content-disposition", http_server.url("/dir/dl"))
    assert r.returncode == 0, r.output
    assert files_in(r.cwd) == [name]
    assert (r.cwd / name).read_bytes() == b"payload"
    # Nothing outside the working directory.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["home", "work"]


BODY_DATA = ["--method=POST", "--body-data=k=v"]
POST_DATA = ["--post-data=k=v"]


@pytest.mark.parametrize("status, args, follow_method, body_kept", [
    (301, [], "GET", False),
    (302, [], "GET", False),
    (303, BODY_DATA, "GET", False),
    (302, BODY_DATA, "GET", False),
    (307, BODY_DATA, "POST", True),
    (302, POST_DATA, "GET", False),
    (307, POST_DATA, "POST", True),
    (300, [], "GET", False),
])
def test_redirections(tarva, http_server, status, args, follow_method, body_kept):
    http_server.route("/from", Response(status, headers=[("Location", "to?x=1")],
                                        body=b"moved"))
    http_server.route("/to", body=b"arrived")
    r = tarva("-O", "out", *args, http_server.url("/from"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "out").read_bytes() == b"arrived"
    first, second = http_server.requests
    posted = (b"k=v" if args else b"")
    assert (first.method, first.target, first.body) == ("POST" if args else "GET", "/from", posted)
    assert (second.method, second.target) == (follow_method, "/to?x=1")
    assert second.body == (posted if body_kept else b"")
    assert "Location: to?x=1 [following]" in r.output


def test_redirect_to_other_host_and_trusted_names(tarva, http_server):
    other = http_server.new("127.0.0.2")
    other.route("/real/name.txt", body=b"there")
    http_server.route("/start", Response(302, headers=[("Location",
                                                        other.url("/real/name.txt"))]))
    r = tarva(http_server.url("/start"))
    assert r.returncode == 0, r.output
    assert files_in(r.cwd) == ["start"]
    assert other.requests[0].header("Host") == "127.0.0.2:%d" % other.port

    r = tarva("--trust-server-names", http_server.url("/start"))
    assert r.returncode == 0, r.output
    assert files_in(r.cwd) == ["name.txt", "start"]


def test_redirect_without_location(tarva, http_server):
    http_server.route("/r", Response(302, body=b"x"))
    r = tarva(http_server.url("/r"))
    assert r.returncode == 8
    assert "ERROR: Redirection (302) without location." in r.output
    assert not (r.cwd / "r").exists()


@pytest.mark.parametrize("resp, args, status", [
    (Response(raw=b"HTTP/1.1 204 No Content\r\nContent-Length: 4\r\n\r\nbody",
              close=True), ["--content-on-error"], 0),
    (Response(raw=b"HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nbody",
              close=True), ["--content-on-error"], 8),
    (Response(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", close=True),
     ["--spider"], 0),
])
def test_bodies_that_never_land(tarva, http_server, resp, args, status):
    # The answer did come, with a body, and still no file is made.
    http_server.route("/n", resp)
    r = tarva(*args, http_server.url("/n"))
    assert [q.target for q in http_server.requests] == ["/n"], r.output
    assert r.returncode == status, r.output
    assert files_in(r.cwd) == [], r.output


def test_error_page_and_content_on_error(tarva, http_server):
    http_server.route("/missing", Response(404, body=b"sorry"))
    r = tarva(http_server.url("/missing"))
    assert r.returncode == 8
    assert "ERROR 404: Not Found." in r.output
    assert files_in(r.cwd) == []
    r = tarva("--content-on-error", http_server.url("/missing"))
    assert r.returncode == 8
    assert (r.cwd / "missing").read_bytes() == b"sorry"


def test_unauthorized_without_credentials(tarva, http_server):
    http_server.route("/a", Response(401, headers=[("WWW-Authenticate", 'Basic realm="x"')],
                                     body=b"no"))
    r = tarva(http_server.url("/a"))
    assert r.returncode == 6
    assert "Username/Password Authentication Failed." in r.output
    assert len(http_server.requests) == 1
    assert all(k.lower() != "authorization" for k in http_server.requests[0].header_names)


def test_keep_alive_across_urls_and_after_small_bodies(tarva, http_server):
    http_server.route("/a", body=b"a" * 3000)
    http_server.route("/redir", Response(301, headers=[("Location", "/b")], body=b"r" * 100))
    http_server.route("/b", Response(body=b"b", chunked=True))
    http_server.route("/gone", Response(404, body=b"x" * 200))
    r = tarva(http_server.url("/a"), http_server.url("/gone"), http_server.url("/redir"))
    assert r.returncode == 8
    assert http_server.connections == 1
    assert len(http_server.requests) == 4
    assert r.output.count("Reusing existing connection to 127.0.0.1:%d." % http_server.port) == 3

    # Without keep-alive every request has its own connection.
    before = http_server.connections
    r = tarva("--no-http-keep-alive", http_server.url("/a"), http_server.url("/b"))
    assert r.returncode == 0
    assert http_server.connections - before == 2
    assert http_server.requests[-1].header("Connection") == "Close"


def test_adjust_extension_numbers_a_second_copy(tarva, http_server):
    http_server.route("/page.php", Response(body=b"<html></html>",
                                            headers=[("Content-Type", "text/html")]))
    r = tarva("-E", http_server.url("/page.php"))
    assert r.returncode == 0, r.output
    r = tarva("-E", http_server.url("/page.php"))
    assert files_in(r.cwd) == ["page.php.1.html", "page.php.html"]


@pytest.mark.parametrize("args, path", [
    # The name asked for is there.
    (["-nc"], "/page.php.html"),
    # The name -E would give is there, under the URL without it.
    (["-nc", "-E"], "/page.php"),
], ids=["plain", "adjusted"])
def test_no_clobber_keeps_the_file_that_is_there(tarva, http_server, args, path):
    http_server.route(path, Response(body=b"NEW", headers=[("Content-Type", "text/html")]))
    (tarva.cwd / "page.php.html").write_bytes(b"OLD")
    r = tarva(*args, http_server.url(path))
    assert r.returncode == 0, r.output
    assert "File 'page.php.html' already there; not retrieving." in r.output
    assert files_in(r.cwd) == ["page.php.html"]
    assert (tarva.cwd / "page.php.html").read_bytes() == b"OLD"


@pytest.mark.parametrize("location", [
    "/..%2F..%2F..%2Fescape.txt",
    "/a/%2E%2E/%2E%2E/%2E%2E/escape.txt",
    "/x/..%5C..%5Cescape.txt",
    "/%0Aevil%0D%1B.txt",
])
@pytest.mark.parametrize("layout", [[], ["-x"]])
def test_hostile_redirect_targets_stay_in_directory(tarva, http_server, tmp_path,
                                                    location, layout):
    # Whatever path the server names, it answers with the same body.
    http_server._pick = lambda req: (Response(302, headers=[("Location", location)])
                                     if req.target == "/start" else Response(body=b"landed"))
    r = tarva("--trust-server-names", *layout, http_server.url("/start"))
    assert r.returncode == 0, r.output
    assert sorted(p.name for p in tmp_path.iterdir()) == ["home", "work"]
    saved = [p for p in r.cwd.rglob("*") if p.is_file()]
    assert len(saved) == 1
    assert saved[0].read_bytes() == b"landed"
    rel = saved[0].relative_to(r.cwd).as_posix()
    assert ".." not in rel.split("/")
    assert not any(ord(c) < 0x20 for c in rel), rel


def test_same_address_under_two_names_shares_a_plain_connection(tarva, http_server):
    http_server.route("/a", body=b"a")
    http_server.route("/b", body=b"b")
    r = tarva(http_server.url("/a"),
              "http://localhost:%d/b" % http_server.port)
    assert r.returncode == 0, r.output
    assert http_server.connections == 1
    assert [q.header("Host") for q in http_server.requests] == [
        "127.0.0.1:%d" % http_server.port, "localhost:%d" % http_server.port]


def test_save_headers_and_ignore_length(tarva, http_server):
    http_server.route("/h", Response(body=b"body", headers=[("X-Note", "n")]))
    r = tarva("--save-headers", http_server.url("/h"))
    assert r.returncode == 0, r.output
    saved = (r.cwd / "h").read_bytes()
    assert saved.startswith(b"HTTP/1.1 200 OK\r\nX-Note: n\r\n")
    assert saved.endswith(b"\r\n\r\nbody")

    http_server.route("/l", Response(raw=b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"
                                         b"longer than announced", close=True))
    r = tarva("--ignore-length", http_server.url("/l"))
    assert r.returncode == 0, r.output
    assert "Length: ignored" in r.output
    assert (r.cwd / "l").read_bytes() == b"longer than announced"
    assert http_server.requests[-1].header("Connection") == "Close"


@pytest.mark.parametrize("unlink_first", [False, True])
def test_unlink_breaks_hard_links(tarva, http_server, unlink_first):
    http_server.route("/f", body=b"new")
    (tarva.cwd / "f").write_bytes(b"old")
    os.link(tarva.cwd / "f", tarva.cwd / "other")
    args = ["-x", "-nH"] + (["--unlink"] if unlink_first else [])
    r = tarva(*args, http_server.url("/f"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f").read_bytes() == b"new"
    assert (r.cwd / "other").read_bytes() == (b"old" if unlink_first else b"new")


def test_308_and_300_without_location_are_not_followed(tarva, http_server):
    http_server.route("/p", Response(308, headers=[("Location", "/q")], body=b"perm"))
    http_server.route("/m", Response(300, body=b"choose"))
    r = tarva(http_server.url("/p"))
    assert r.returncode == 8
    assert "ERROR 308: Permanent Redirect." in r.output
    r = tarva(http_server.url("/m"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "m").read_bytes() == b"choose"
    assert [q.target for q in http_server.requests] == ["/p", "/m"]


def test_ipv6_literal_host_and_reuse(tarva, http_server):
    try:
        server = http_server.new("::1")
    except OSError:
        pytest.skip("no IPv6 loopback")
    server.route("/a", body=b"a")
    server.route("/b", body=b"b")
    r = tarva(server.url("/a"), server.url("/b"))
    assert r.returncode == 0, r.output
    assert [q.header("Host") for q in server.requests] == ["[::1]:%d" % server.port] * 2
    assert "Reusing existing connection to [::1]:%d." % server.port in r.output
    assert server.connections == 1
