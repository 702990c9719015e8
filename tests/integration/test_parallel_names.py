"""Transfers at once that map to one local name: with -nc, -N, -nd or a
kept directory tree the run ends with the files a one-at-a-time run leaves,
each holding one whole body, never two bodies written into one file."""

import time

import pytest

from conftest import Response


def trickle(body, pieces=8, pause=0.05):
    """An answer sent in PIECES with PAUSE between them, so that two such
    transfers are writing at the same time."""
    def handler(req, sock):
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body))
        if req.method == "HEAD":
            return
        step = len(body) // pieces + 1
        for pos in range(0, len(body), step):
            sock.sendall(body[pos:pos + step])
            time.sleep(pause)
    return Response(handler=handler)


def saved(top):
    return {str(p.relative_to(top)): p.read_bytes() for p in top.rglob("*") if p.is_file()}


A, B = b"A" * 40000, b"B" * 20000

# (flags, the two paths asked for, the names a one-at-a-time run leaves;
# None: either body may be the one under the name)
CASES = [
    (["-nd", "-nc"], ["/a/x.html", "/b/x.html"], {"x.html": None}),
    (["-nd", "-N"], ["/a/x.html", "/b/x.html"], {"x.html": None}),
    (["-nd"], ["/a/x.html", "/b/x.html"], {"x.html": None, "x.html.1": None}),
    (["-x", "-nH"], ["/a/x.html", "/a/x.html"], {"a/x.html": None}),
]


@pytest.mark.parametrize("flags, paths, names", CASES)
def test_one_local_name_written_by_one_transfer_at_a_time(tarva, http_server, flags, paths,
                                                          names):
    for path in set(paths):
        http_server.route(path, *[trickle(A if p == paths[0] and k == 0 else B)
                                  for k, p in enumerate(paths) if p == path])
    listing = tarva.cwd / "list.txt"
    listing.write_text("".join(http_server.url(p) + "\n" for p in paths))
    r = tarva("--parallel=2", *flags, "-i", listing, timeout=60)
    assert r.returncode == 0, r.stderr
    files = saved(tarva.cwd)
    del files["list.txt"]
    assert set(files) == set(names), r.stderr
    for name, body in files.items():
        assert body in (A, B), (name, len(body), body[:1], body[-1:])
    if len(names) == 2:
        assert sorted(files.values()) == [A, B]
    if "-nc" in flags:
        # The second finds the first one's file, as it would one at a time.
        assert r.stderr.count("already there; not retrieving") == 1, r.stderr
        assert len(http_server.requests) == 1
