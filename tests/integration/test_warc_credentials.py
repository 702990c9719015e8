"""What an archived request record keeps of the credentials that were sent:
an archive is often published, so Authorization, Proxy-Authorization and a
Cookie given by hand are masked with a fixed text unless
--warc-keep-credentials asks for them; cookies the server set are kept."""

import base64

import pytest

from conftest import Response
from warc_fixtures import check_digests, warc_reader  # noqa: F401  (fixture)

BASIC = "Basic " + base64.b64encode(b"alice:S3cret").decode()
PROXY = "Basic " + base64.b64encode(b"pu:Pr0xy").decode()


def protected(req):
    if req.header("Authorization") != BASIC:
        return Response(401, headers=[("WWW-Authenticate", 'Basic realm="r"')])
    return Response(200, headers=[("Set-Cookie", "jar=fromserver; Path=/")], body=b"ok\n")


def request_heads(records):
    return [rec["http_head"] for rec in records if rec["type"] == "request"]


def header_values(head, name):
    return [line.split(": ", 1)[1] for line in head.split("\r\n")
            if line.lower().startswith(name.lower() + ": ")]


@pytest.mark.parametrize("keep", [False, True])
def test_credential_values_in_request_records(tarva, http_server, warc_reader, keep):
    http_server.route("/p", protected)
    proxy = http_server.base.replace("http://", "http://pu:Pr0xy@")
    extra = ["--warc-keep-credentials"] if keep else []
    r = tarva("--tries=1", "--warc-file=a", "--no-warc-keep-log", "--user=alice",
              "--password=S3cret", "--header=Cookie: hand=given", *extra,
              http_server.url("/p"), env={"http_proxy": proxy})
    assert r.returncode == 0, r.output
    # The server saw the real values either way.
    last = http_server.requests[-1]
    assert (last.header("Authorization"), last.header("Proxy-Authorization"),
            last.header("Cookie")) == (BASIC, PROXY, "hand=given")
    records = warc_reader(r.cwd / "a.warc.gz")
    check_digests(records)
    heads = request_heads(records)
    assert len(heads) == 2
    want = {"Authorization": BASIC, "Proxy-Authorization": PROXY, "Cookie": "hand=given"}
    for name, value in want.items():
        seen = header_values(heads[1], name)
        assert seen == ([value] if keep else ["<masked>"]), (name, heads[1])
    raw = (r.cwd / "a.warc.gz").read_bytes()
    if not keep:
        import gzip
        plain = gzip.decompress(raw)
        for secret in (b"S3cret", b"Pr0xy", b"hand=given", base64.b64encode(b"alice:S3cret"),
                       base64.b64encode(b"pu:Pr0xy")):
            assert secret not in plain, secret


def test_cookies_the_server_set_are_archived_as_sent(tarva, http_server, warc_reader):
    http_server.route("/p", protected)
    r = tarva("--tries=1", "--warc-file=a", "--no-warc-keep-log", "--user=alice",
              "--password=S3cret", http_server.url("/p"), http_server.url("/p") + "?2")
    assert r.returncode == 0, r.output
    records = warc_reader(r.cwd / "a.warc.gz")
    check_digests(records)
    heads = request_heads(records)
    assert header_values(heads[-1], "Cookie") == ["jar=fromserver"]
    assert header_values(heads[-1], "Authorization") == ["<masked>"]
