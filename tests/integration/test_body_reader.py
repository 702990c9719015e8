"""Bodies as the binary reads them: hostile chunked framing is refused
keeping exactly the bytes received, trailer fields leave a kept connection
usable, and a silent server is cut off by the read timeout whichever gauge
is shown."""

import pytest

from conftest import Response

HEAD = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"


@pytest.mark.parametrize("body, saved", [
    (b"4\r\nWiki\r\n8\r\nped", b"Wikiped"),                       # closed inside a chunk
    (b"4\r\nWiki\r\n", b"Wiki"),                                  # closed before the last chunk
    (b"4\r\nWiki\r\n-5\r\nhello\r\n0\r\n\r\n", b"Wiki"),          # negative size
    (b"4\r\nWikiXXXX\r\n0\r\n\r\n", b"Wiki"),                     # more data than announced
    (b"4\r\nWiki\r\n1ffffffffffffffff\r\nabc\r\n0\r\n\r\n", b"Wiki"),  # size beyond 64 bits
    (b"zz\r\nWiki\r\n0\r\n\r\n", b""),                            # no size at all
])
def test_hostile_chunked_framing_keeps_what_was_received(tarva, http_server, body, saved):
    http_server.route("/c.txt", Response(raw=HEAD + body, close=True))
    r = tarva("--tries=1", http_server.url("/c.txt"))
    assert r.returncode == 4, r.output
    assert "Read error at byte %d" % len(saved) in r.output
    path = r.cwd / "c.txt"
    assert (path.read_bytes() if path.exists() else b"") == saved


def test_trailers_leave_the_connection_usable(tarva, http_server):
    http_server.route("/a", Response(body=b"first", chunked=True, chunks=[2, 3],
                                     trailers=[("X-Checksum", "1"), ("X-More", "2")]))
    http_server.route("/b", Response(body=b"second"))
    r = tarva(http_server.url("/a"), http_server.url("/b"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "a").read_bytes() == b"first"
    assert (r.cwd / "b").read_bytes() == b"second"
    assert http_server.connections == 1


@pytest.mark.parametrize("gauge", ["dot", "bar:force"])
def test_read_timeout_ends_a_silent_body(tarva, http_server, gauge):
    body = bytes(range(256)) * 16
    full = Response(body=body).encode(None)
    http_server.route("/s.bin", Response(body=body, drop_after=len(full) - 1000, stall=20))
    r = tarva("--tries=1", "--read-timeout=2", "--progress=" + gauge, http_server.url("/s.bin"))
    assert r.returncode == 4, r.output
    assert "Read error at byte %d/%d (Connection timed out)" % (len(body) - 1000, len(body)) \
        in r.output
    assert (r.cwd / "s.bin").read_bytes() == body[:-1000]
