"""The HTTP retrieval loop against the scripted server: the preliminary
HEAD and its fall-back, unlimited tries, no-clobber without a request,
spider answers, resume offsets and the per-file lines in each verbosity."""

import os
import stat

import pytest

from conftest import Response

HTML = [("Content-Type", "text/html")]


def methods(server):
    return [r.method for r in server.requests]


@pytest.mark.parametrize("tries, expected", [(1, ["HEAD"]), (3, ["HEAD", "GET"])])
def test_head_not_supported_falls_back_to_get(tarva, http_server, tries, expected):
    def answer(req):
        if req.method == "HEAD":
            return Response(501)
        return Response(body=b"fresh", headers=[("Last-Modified",
                                                 "Sun, 06 Nov 1994 08:49:37 GMT")])
    http_server.route("/t", answer)
    (tarva.cwd / "t").write_bytes(b"old")
    r = tarva("-N", "--tries=%d" % tries, "--waitretry=0", http_server.url("/t"))
    assert methods(http_server) == expected
    if tries == 1:
        assert r.returncode != 0
        assert (r.cwd / "t").read_bytes() == b"old"
    else:
        assert r.returncode == 0, r.output
        assert (r.cwd / "t").read_bytes() == b"fresh"
        assert "ERROR 501" not in r.output


def test_unlimited_tries(tarva, http_server):
    drops = [Response(raw=b"", close=True)] * 6
    http_server.route("/u", *drops, Response(body=b"at last"))
    r = tarva("--tries=0", "--waitretry=0", http_server.url("/u"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "u").read_bytes() == b"at last"
    assert len(http_server.requests) == 7
    assert "(try: 7)" in r.output
    assert r.output.count("No data received.") == 6


def test_no_clobber_sends_nothing(tarva, http_server):
    http_server.route("/page.html", body=b"new")
    (tarva.cwd / "page.html").write_bytes(b"kept")
    r = tarva("-nc", http_server.url("/page.html"))
    assert r.returncode == 0, r.output
    assert "already there; not retrieving." in r.output
    assert http_server.requests == []
    assert (r.cwd / "page.html").read_bytes() == b"kept"


@pytest.mark.parametrize("headers, message", [
    (HTML, "Remote file exists and could contain further links,\n"
           "but recursion is disabled -- not retrieving."),
    ([("Content-Type", "image/png")], "Remote file exists.\n"),
])
def test_spider_asks_only_for_the_head(tarva, http_server, headers, message):
    http_server.route("/s", body=b"<a href=x>", headers=headers)
    r = tarva("--spider", http_server.url("/s"))
    assert r.returncode == 0, r.output
    assert "Spider mode enabled. Check if remote file exists." in r.output
    assert message in r.output
    assert methods(http_server) == ["HEAD"]
    assert list(r.cwd.iterdir()) == []


def test_content_disposition_with_continue_asks_head_first(tarva, http_server):
    body = b"0123456789"

    def answer(req):
        cd = [("Content-Disposition", 'attachment; filename="real.bin"')]
        rng = req.header("Range")
        if rng:
            start = int(rng[6:-1])
            return Response(206, body=body[start:], headers=cd + [
                ("Content-Range", "bytes %d-9/10" % start)])
        return Response(body=body, headers=cd)

    http_server.route("/get", answer)
    (tarva.cwd / "real.bin").write_bytes(body[:4])
    r = tarva("--content-disposition", "-c", http_server.url("/get"))
    assert r.returncode == 0, r.output
    assert methods(http_server) == ["HEAD", "GET"]
    assert http_server.requests[1].header("Range") == "bytes=4-"
    assert (r.cwd / "real.bin").read_bytes() == body


def test_start_pos_and_stdout(tarva, http_server):
    http_server.route("/p", Response(206, body=b"56789",
                                     headers=[("Content-Range", "bytes 5-9/10")]))
    r = tarva("--start-pos=5", "-O", "-", http_server.url("/p"))
    assert r.returncode == 0, r.output
    assert http_server.requests[0].header("Range") == "bytes=5-"
    assert r.stdout == "56789"
    assert "- written to stdout [10/10]" in r.stderr


def test_lines_hide_the_password(tarva, http_server):
    http_server.route("/f", body=b"abc")
    url = http_server.url("/f").replace("http://", "http://user:hunter2@")
    r = tarva(url)
    assert r.returncode == 0, r.output
    assert "http://user:*password*@127.0.0.1:%d/f" % http_server.port in r.output
    assert "hunter2" not in r.output

    r = tarva("-nv", "-O", "g", url)
    assert r.returncode == 0, r.output
    assert "hunter2" not in r.output
    line = [l for l in r.stderr.splitlines() if " URL:" in l][0]
    assert line.endswith(' URL:http://user:*password*@127.0.0.1:%d/f [3/3] -> "g" [1]'
                         % http_server.port)


def test_local_write_failure_ends_at_once(tarva, http_server):
    http_server.route("/w", body=b"x" * 10000)
    r = tarva("--tries=5", "-O", "/dev/full", http_server.url("/w"))
    assert r.returncode == 3, r.output
    assert "Cannot write to" in r.output and "(No space left on device)." in r.output
    assert len(http_server.requests) == 1


def test_continue_beside_a_directory_of_that_name(tarva, http_server):
    http_server.route("/f", body=b"content")
    (tarva.cwd / "f").mkdir()
    r = tarva("-c", http_server.url("/f"))
    assert r.returncode == 0, r.output
    assert http_server.requests[0].header("Range") is None
    assert (r.cwd / "f.1").read_bytes() == b"content"


def test_write_failure_at_close_of_the_local_file(tarva, http_server):
    # The saved head of an empty body stays in the stream buffer until the
    # file is closed, so a full disk shows only then; the run must not count
    # it as saved.  The local name is a device node like /dev/full (a link
    # to it would be refused), which --continue opens from its start (its
    # size is 0).
    http_server.route("/f", body=b"")
    try:
        os.mknod(tarva.cwd / "f", stat.S_IFCHR | 0o666, os.makedev(1, 7))
    except PermissionError:
        pytest.skip("making a device node needs root")
    r = tarva("-c", "--save-headers", "--tries=3", http_server.url("/f"))
    assert r.returncode == 3, r.output
    assert "(No space left on device)." in r.output
    assert "saved" not in r.output
