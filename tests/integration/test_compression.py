"""Compressed transfers: --compression asks for codings and the saved files
are the decoded documents, against nginx's own gzip and a scripted server
for brotli, zstd, stacks and broken bodies.  The bodies are made by the
command-line compressors, not by the decoder under test."""

import gzip
import os
import re
import subprocess
import zlib

import pytest

from conftest import Response
from warc_fixtures import check_digests, warc_reader  # noqa: F401

TEXT = b"".join(b"line %d of a document that compresses well\n" % i for i in range(400))


def compress(tool, data):
    args = {"gzip": ["gzip", "-9", "-c", "-n"], "br": ["brotli", "-c"],
            "zstd": ["zstd", "-q", "-c"]}[tool]
    return subprocess.run(args, input=data, capture_output=True, check=True).stdout


def encode(codings, data):
    """DATA with each coding applied in turn, as Content-Encoding lists them."""
    for c in codings:
        data = zlib.compress(data) if c == "deflate" else compress(c, data)
    return data


def coded(codings, data=TEXT, **kw):
    extra = kw.pop("headers", [])
    headers = [] if any(k == "Content-Type" for k, _ in extra) else [("Content-Type", "text/plain")]
    if codings:
        headers.append(("Content-Encoding", ", ".join(codings)))
    body = encode(codings, data)
    if kw.get("chunked"):
        kw["chunks"] = [7, len(body) - 7]   # a coded unit split across chunks
    return Response(200, headers=headers + extra, body=body, **kw)


def test_requests_ask_for_what_the_option_names(tarva, http_server):
    http_server.route("/f", coded([]))
    for args, asked in [((), None), (("--compression=none",), None),
                        (("--compression=gzip",), "gzip"),
                        (("--compression=auto",), "gzip, deflate, br, zstd"),
                        (("-e", "compression=auto"), "gzip, deflate, br, zstd")]:
        http_server.requests.clear()
        r = tarva("-O", "-", *args, http_server.url("/f"))
        assert r.returncode == 0, r.output
        assert http_server.requests[-1].header("Accept-Encoding") == asked, args
    r = tarva("--compression=lzma", http_server.url("/f"))
    assert r.returncode == 2 and "Invalid value" in r.stderr


@pytest.mark.parametrize("codings", [["gzip"], ["deflate"], ["br"], ["zstd"],
                                     ["gzip", "br"], ["br", "zstd", "gzip"]])
def test_each_coding_and_stack_is_decoded_into_the_file(tarva, http_server, codings):
    http_server.route("/doc.txt", coded(codings), coded(codings, chunked=True))
    for _ in range(2):   # Content-Length, then chunked framing
        r = tarva("-nv", "--compression=auto", http_server.url("/doc.txt"), "-O", "doc.txt")
        assert r.returncode == 0, r.output
        assert (r.cwd / "doc.txt").read_bytes() == TEXT


def test_codings_not_asked_for_are_saved_as_received(tarva, http_server):
    br = coded(["br"])
    http_server.route("/br", br)
    for args in [(), ("--compression=gzip",)]:
        r = tarva("--compression=none", *args, http_server.url("/br"), "-O", "out")
        assert r.returncode == 0, r.output
        assert (r.cwd / "out").read_bytes() == br.body, args
    # A coding this program does not know anywhere in the stack: as received.
    http_server.route("/odd", coded(["gzip"], headers=[("Content-Encoding", "compress")]))
    r = tarva("--compression=auto", http_server.url("/odd"), "-O", "odd")
    assert r.returncode == 0, r.output
    assert (r.cwd / "odd").read_bytes() == encode(["gzip"], TEXT)


def test_the_gauge_and_the_report_count_bytes_received(tarva, http_server):
    resp = coded(["gzip"])
    http_server.route("/doc.txt", resp)
    r = tarva("--compression=auto", http_server.url("/doc.txt"))
    assert r.returncode == 0, r.output
    n = len(resp.body)
    assert "saved [%d/%d]" % (n, n) in r.output
    assert (r.cwd / "doc.txt").read_bytes() == TEXT


def test_continue_asks_for_the_identity_coding(tarva, http_server):
    http_server.route("/doc.txt", Response(206, headers=[
        ("Content-Range", "bytes 100-%d/%d" % (len(TEXT) - 1, len(TEXT)))], body=TEXT[100:]))
    tarva.cwd.joinpath("doc.txt").write_bytes(TEXT[:100])
    r = tarva("-c", "--compression=auto", http_server.url("/doc.txt"))
    assert r.returncode == 0, r.output
    req = http_server.requests[-1]
    assert req.header("Range") == "bytes=100-"
    assert req.header("Accept-Encoding") == "identity"
    assert (r.cwd / "doc.txt").read_bytes() == TEXT


def test_a_retry_after_a_cut_starts_over_without_a_range(tarva, http_server):
    whole = coded(["gzip"])
    cut = coded(["gzip"], drop_after=len(b"HTTP/1.1 200 OK\r\n") + 150)
    http_server.route("/doc.txt", cut, whole)
    r = tarva("--compression=auto", "--tries=2", "--waitretry=0", http_server.url("/doc.txt"))
    assert r.returncode == 0, r.output
    assert [q.header("Range") for q in http_server.requests] == [None, None]
    assert http_server.requests[1].header("Accept-Encoding") == "gzip, deflate, br, zstd"
    assert (r.cwd / "doc.txt").read_bytes() == TEXT


def test_timestamping_does_not_compare_coded_lengths(tarva, http_server):
    date = "Sat, 01 Jan 2022 00:00:00 GMT"
    http_server.route("/doc.txt", coded(["gzip"], headers=[("Last-Modified", date)]))
    r = tarva("-N", "--compression=auto", http_server.url("/doc.txt"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "doc.txt").read_bytes() == TEXT
    http_server.requests.clear()
    r = tarva("-N", "--compression=auto", http_server.url("/doc.txt"))
    assert r.returncode == 0, r.output
    assert [q.method for q in http_server.requests] == ["HEAD"], r.output
    assert "not retrieving" in r.output


def test_spider_checks_a_compressed_resource(tarva, http_server):
    http_server.route("/doc.txt", coded(["br"]))
    r = tarva("--spider", "--compression=auto", http_server.url("/doc.txt"))
    assert r.returncode == 0, r.output
    assert "Remote file exists." in r.output
    assert not (r.cwd / "doc.txt").exists()


def test_links_of_a_decoded_page_are_followed_and_converted(tarva, http_server):
    page = (b"<html><body><a href='/b.html'>b</a> <img src='/i.png'></body></html>")
    http_server.route("/", coded(["gzip"], data=page, headers=[("Content-Type", "text/html")]))
    http_server.route("/b.html", coded(["zstd"], data=b"<html>b</html>",
                                       headers=[("Content-Type", "text/html")]))
    http_server.route("/i.png", Response(200, headers=[("Content-Type", "image/png")],
                                         body=b"\x89PNG-ish"))
    r = tarva("-r", "-l1", "-nH", "-k", "-E", "--compression=auto", http_server.url("/"))
    assert r.returncode == 0, r.output
    index = (r.cwd / "index.html").read_text()
    assert "href='b.html'" in index and "src='i.png'" in index, r.output
    assert (r.cwd / "b.html").read_bytes() == b"<html>b</html>"
    assert (r.cwd / "i.png").read_bytes() == b"\x89PNG-ish"


GZ = encode(["gzip"], TEXT)


@pytest.mark.parametrize("name,resp", [
    ("lying header", Response(200, headers=[("Content-Encoding", "gzip")], body=TEXT)),
    ("cut stream", Response(200, headers=[("Content-Encoding", "gzip")], body=GZ[:len(GZ) // 2])),
    ("trailing garbage", Response(200, headers=[("Content-Encoding", "gzip")],
                                  body=GZ + b"garbage after the end")),
    ("br cut", Response(200, headers=[("Content-Encoding", "br")],
                        body=encode(["br"], TEXT)[:-3])),
])
def test_a_body_that_does_not_decode_stops_that_file(tarva, http_server, name, resp):
    http_server.route("/good.txt", coded(["gzip"]))
    http_server.route("/bad.txt", resp)
    http_server.route("/after.txt", coded(["zstd"]))
    r = tarva("--compression=auto", "--tries=3", http_server.url("/good.txt"),
              http_server.url("/bad.txt"), http_server.url("/after.txt"))
    assert r.returncode == 7, r.output
    assert re.search(r"Cannot decode the body of .bad\.txt. \(Content-Encoding: (gzip|br)\): ",
                     r.output), r.output
    assert (r.cwd / "good.txt").read_bytes() == TEXT
    assert (r.cwd / "after.txt").read_bytes() == TEXT
    assert not (r.cwd / "bad.txt").exists()
    # Not retried: the same bytes would not decode the next time.
    assert [q.target for q in http_server.requests].count("/bad.txt") == 1


def test_a_decompression_bomb_stops_with_a_message(tarva, http_server):
    zeros = b"\0" * (64 << 20)
    bomb = encode(["zstd"], zeros)
    assert len(bomb) * 1000 < len(zeros)
    http_server.route("/bomb", Response(200, headers=[("Content-Encoding", "zstd")], body=bomb))
    r = tarva("--compression=auto", http_server.url("/bomb"))
    assert r.returncode == 7, r.output
    assert "exceeds the size limit" in r.output
    assert not (r.cwd / "bomb").exists()
    # --quota bounds the decoded size when it is the smaller bound.
    http_server.route("/big.txt", coded(["gzip"]))
    r = tarva("--compression=auto", "-Q", "4k", http_server.url("/big.txt"))
    assert r.returncode == 7, r.output
    assert "exceeds the size limit" in r.output


def test_nginx_gzip_mirror_is_identical(tarva, nginx):
    n = nginx(extra_http="gzip on; gzip_min_length 1; gzip_types text/css text/plain;")
    (n.root / "index.html").write_bytes(
        b"<html><link rel=stylesheet href=s.css><a href=t.txt>t</a>" + TEXT + b"</html>")
    (n.root / "s.css").write_bytes(b"body { background: url(p.png) }\n" * 50)
    (n.root / "p.png").write_bytes(os.urandom(3000))
    (n.root / "t.txt").write_bytes(TEXT)
    r = tarva("-r", "-nH", "--compression=auto", n.url("/"))
    assert r.returncode == 0, r.output
    for name in ["index.html", "s.css", "p.png", "t.txt"]:
        assert (r.cwd / name).read_bytes() == (n.root / name).read_bytes(), name
    log = n.access_log()
    sent = {m.group(1): int(m.group(2)) for m in
            re.finditer(r'"GET /(\S*) HTTP/1.1" 200 (\d+)', log)}
    assert sent[""] < len(TEXT) // 4 and sent["t.txt"] < len(TEXT) // 4, log


def test_warc_keeps_the_coded_exchange(tarva, http_server, warc_reader):
    resp = coded(["gzip"])
    http_server.route("/doc.txt", resp)
    r = tarva("--compression=auto", "--warc-file=w", "--no-warc-compression",
              http_server.url("/doc.txt"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "doc.txt").read_bytes() == TEXT
    records = warc_reader(r.cwd / "w.warc")
    check_digests(records)
    [response] = [rec for rec in records if rec["type"] == "response"]
    raw = (r.cwd / "w.warc").read_bytes()
    assert b"\r\nContent-Encoding: gzip\r\n" in raw
    assert resp.body in raw and TEXT not in raw
    [request] = [rec for rec in records if rec["type"] == "request"]
    assert "Accept-Encoding: gzip, deflate, br, zstd" in request["http_head"]
    assert "Content-Encoding: gzip" in response["http_head"]
    assert response["fields"]["warc-target-uri"] == http_server.url("/doc.txt")
