"""WARC archives of HTTP retrievals, read back by warcio.js: the record
types and their fields, digests, gzip members with their "sl" sizes,
rotation, the closing records, the masked command line, the CDX index,
deduplication across runs, exchanges of every shape, and failures."""

import base64
import hashlib
import os
import pathlib
import re
import resource
import shutil
import subprocess
from urllib.parse import quote

import pytest

from conftest import Response
from http_fixtures import tinyproxy  # noqa: F401  (fixture)
from tls_fixtures import tls_pki  # noqa: F401  (fixture)
from warc_fixtures import check_digests, gzip_members, warc_reader  # noqa: F401

ORDER = {
    "warcinfo": ["WARC-Type", "Content-Type", "WARC-Date", "WARC-Record-ID",
                 "WARC-Filename", "WARC-Block-Digest", "Content-Length"],
    "request": ["WARC-Type", "WARC-Target-URI", "Content-Type", "WARC-Date",
                "WARC-Record-ID", "WARC-IP-Address", "WARC-Warcinfo-ID",
                "WARC-Block-Digest", "WARC-Payload-Digest", "Content-Length"],
    "response": ["WARC-Type", "WARC-Record-ID", "WARC-Warcinfo-ID", "WARC-Concurrent-To",
                 "WARC-Target-URI", "WARC-Date", "WARC-IP-Address", "WARC-Block-Digest",
                 "WARC-Payload-Digest", "Content-Type", "Content-Length"],
    "revisit": ["WARC-Type", "WARC-Record-ID", "WARC-Warcinfo-ID", "WARC-Concurrent-To",
                "WARC-Refers-To", "WARC-Profile", "WARC-Truncated", "WARC-Target-URI",
                "WARC-Date", "WARC-IP-Address", "Content-Type", "WARC-Block-Digest",
                "WARC-Payload-Digest", "Content-Length"],
    "metadata": ["WARC-Type", "WARC-Record-ID", "WARC-Warcinfo-ID", "WARC-Concurrent-To",
                 "WARC-Target-URI", "WARC-Date", "WARC-IP-Address", "WARC-Block-Digest",
                 "WARC-Payload-Digest", "Content-Type", "Content-Length"],
}
ORDER["resource"] = ORDER["metadata"]


def check_order(records):
    for r in records:
        expected = [n for n in ORDER[r["type"]] if n.lower() in r["fields"]]
        assert r["names"] == expected, r["type"]


def blob(n, seed):
    # Incompressible enough that archive sizes follow the body sizes.
    return os.urandom(n) if seed is None else bytes((i * 7919 + seed * 104729) % 251 for i in range(n))


def cdx_lines(path):
    lines = path.read_text().splitlines()
    return [l for l in lines if not l.startswith(" CDX")], lines


@pytest.fixture
def site(nginx):
    n = nginx()
    (n.root / "index.html").write_text("<html><body>tarva archive test</body></html>\n")
    (n.root / "data.bin").write_bytes(blob(70000, 3))
    (n.root / "empty.txt").write_bytes(b"")
    return n


def test_archive_of_a_retrieval_reads_back_whole(tarva, site, warc_reader):
    urls = [site.url("/index.html"), site.url("/data.bin"), site.url("/empty.txt"),
            site.url("/missing.html")]
    r = tarva("--warc-file=site", "--warc-cdx", "--warc-header=operator: tests",
              "-e", "warcheader=isPartOf: suite", *urls)
    assert r.returncode == 8, r.output  # the 404
    archive = r.cwd / "site.warc.gz"
    assert subprocess.run(["gzip", "-t", str(archive)]).returncode == 0
    members = gzip_members(archive)

    records = warc_reader(archive)
    check_digests(records)
    check_order(records)
    assert [m[0] for m in members] == [rec["offset"] for rec in records]
    assert [rec["type"] for rec in records] == (
        ["warcinfo"] + ["request", "response"] * 4 + ["metadata", "resource", "resource"])

    info = records[0]
    assert info["fields"]["warc-filename"] == "site.warc.gz"
    text = info["text"]
    assert text.endswith("\r\n\r\n") and "\n" not in text.replace("\r\n", "")
    assert re.match(r"software: Tarva/\S+ \(.+\)\r\nformat: WARC File Format 1.0\r\n"
                    r"conformsTo: \S+/WARC/WARC_ISO_28500_version1_latestdraft.pdf\r\n"
                    r"robots: classic\r\ntarva-arguments: \"--warc-file=site\" ", text)
    assert "\r\noperator: tests\r\nisPartOf: suite\r\n\r\n" in text

    warcinfo_id = info["fields"]["warc-record-id"]
    assert re.fullmatch(r"<urn:uuid:[0-9a-f-]{36}>", warcinfo_id)
    ids = [rec["fields"]["warc-record-id"] for rec in records]
    assert len(set(ids)) == len(ids)
    bodies = {"/index.html": (site.root / "index.html").read_bytes(),
              "/data.bin": (site.root / "data.bin").read_bytes(), "/empty.txt": b""}
    for req, resp in zip(records[1:9:2], records[2:9:2]):
        rf, pf = req["fields"], resp["fields"]
        assert rf["warc-warcinfo-id"] == pf["warc-warcinfo-id"] == warcinfo_id
        assert pf["warc-concurrent-to"] == rf["warc-record-id"]
        assert rf["warc-target-uri"] == pf["warc-target-uri"]
        assert rf["warc-date"] == pf["warc-date"]
        assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", rf["warc-date"])
        assert rf["warc-ip-address"] == pf["warc-ip-address"] == "127.0.0.1"
        assert "warc-payload-digest" not in rf  # a GET has no body
        assert req["http_head"].startswith("GET /")
        assert resp["http_head"].startswith("HTTP/1.1 ")
        path = "/" + pf["warc-target-uri"].split("/", 3)[3]
        if path in bodies:
            assert (r.cwd / path[1:]).read_bytes() == bodies[path]
    # The empty body still has a payload digest: that of no bytes.
    assert records[6]["fields"]["warc-payload-digest"] == "sha1:3I42H3S6NNFQ2MSVX7XZKYAYSCX5QBYJ"

    manifest, args, log = records[-3:]
    assert manifest["text"] == warcinfo_id + "\n"
    assert args["fields"]["warc-concurrent-to"] == manifest["fields"]["warc-record-id"]
    assert args["text"].startswith('"--warc-file=site" "--warc-cdx" ')
    assert args["text"].endswith('"%s" \n' % urls[-1])
    assert "Saving to: " in log["text"] and "404" in log["text"]
    for rec in (manifest, args, log):
        assert rec["fields"]["content-type"] == "text/plain"
        assert rec["fields"]["warc-target-uri"].startswith("metadata://")

    # One CDX line for every response record, pointing at it.
    lines, all_lines = cdx_lines(r.cwd / "site.cdx")
    assert all_lines[0] == " CDX a b a m s k r M V g u"
    responses = [rec for rec in records if rec["type"] == "response"]
    assert len(lines) == len(responses)
    for line, resp in zip(lines, responses):
        f = line.split(" ")
        assert len(f) == 11
        pf = resp["fields"]
        assert f[0] == f[2] == pf["warc-target-uri"]
        assert f[1] == re.sub(r"[-T:Z]", "", pf["warc-date"])
        assert f[5] == pf["warc-payload-digest"][5:]
        assert (f[7], int(f[8]), f[9], f[10]) == ("-", resp["offset"], "site.warc.gz",
                                                  pf["warc-record-id"])
    assert [l.split(" ")[3:5] for l in lines] == [
        ["text/html", "200"], ["application/octet-stream", "200"], ["text/plain", "200"],
        ["text/html", "404"]]


def test_command_line_record_masks_every_password(tarva, site, warc_reader):
    secrets = ["Sekrit%d" % i for i in range(7)]
    url = site.url("/index.html").replace("http://", "http://user:%s@" % secrets[0])
    r = tarva("--warc-file=masked", "--password=" + secrets[1], "--http-password", secrets[2],
              "--ftp-password=" + secrets[3], "-e", "proxy_password = " + secrets[4],
              "--proxy-passwo=" + secrets[5],
              "--header=Authorization: Basic " + secrets[6], url)
    assert r.returncode == 0, r.output
    plain = b"".join(m[3] for m in gzip_members(r.cwd / "masked.warc.gz"))
    for s in secrets:
        assert s.encode() not in plain
    records = warc_reader(r.cwd / "masked.warc.gz")
    args = records[-2]["text"]
    assert '"--password=*****" "--http-password" "*****" "--ftp-password=*****" ' in args
    assert '"-e" "proxy_password = *****" "--proxy-passwo=*****" ' in args
    assert '"--header=Authorization: *****"' in args
    assert "user:*password*@127.0.0.1" in args
    # The request record names no credentials, and its Authorization
    # value is masked.
    assert records[1]["fields"]["warc-target-uri"] == site.url("/index.html")
    assert records[1]["http_head"].count("Authorization: <masked>\r\n") == 1


@pytest.mark.parametrize("compress", [True, False])
def test_rotation_keeps_records_whole_and_lists_every_file(tarva, site, warc_reader, compress):
    for i in range(4):
        (site.root / ("part%d.bin" % i)).write_bytes(blob(30000, None))
    ext = "warc.gz" if compress else "warc"
    flags = [] if compress else ["--no-warc-compression"]
    r = tarva("--warc-file=rot", "--warc-max-size=40k", *flags,
              *[site.url("/part%d.bin" % i) for i in range(4)])
    assert r.returncode == 0, r.output
    names = sorted(p.name for p in r.cwd.glob("rot-*"))
    assert names == ["rot-%05d.%s" % (i, ext) for i in range(len(names) - 1)] + ["rot-meta." + ext]
    assert len(names) >= 3
    files = [r.cwd / n for n in names]
    records = warc_reader(*files)
    check_digests(records)
    check_order(records)
    by_file = {}
    for rec in records:
        by_file.setdefault(rec["file"], []).append(rec)
    assert set(by_file) == set(names)
    for name, recs in by_file.items():
        assert recs[0]["type"] == "warcinfo" and recs[0]["fields"]["warc-filename"] == name
        assert all(rec["fields"]["warc-warcinfo-id"] == recs[0]["fields"]["warc-record-id"]
                   for rec in recs[1:])
        if compress:
            assert [m[0] for m in gzip_members(r.cwd / name)] == [rec["offset"] for rec in recs]
        else:
            raw = (r.cwd / name).read_bytes()
            assert raw.startswith(b"WARC/1.0\r\n") and raw.endswith(b"\r\n\r\n")
            for rec in recs:
                assert raw[rec["offset"]:rec["offset"] + 10] == b"WARC/1.0\r\n"
    # Rotation happens between records only: a file passes the limit by
    # its last record alone.
    for name in names[:-1]:
        recs = by_file[name]
        assert recs[-1]["offset"] < 40 * 1024 or len(recs) == 1
    meta = by_file["rot-meta." + ext]
    assert [rec["type"] for rec in meta] == ["warcinfo", "metadata", "resource", "resource"]
    listed = meta[1]["text"].splitlines()
    assert listed == [by_file[n][0]["fields"]["warc-record-id"] for n in names]
    responses = [rec for rec in records if rec["type"] == "response"]
    assert len(responses) == 4


def test_second_run_deduplicates_unchanged_pages(tarva, site, warc_reader):
    (site.root / "same.html").write_text("<p>unchanged</p>\n")
    (site.root / "changes.html").write_text("<p>first</p>\n")
    (site.root / "copy.html").write_text("<p>unchanged</p>\n")
    first = tarva("--warc-file=one", "--warc-cdx", site.url("/same.html"),
                  site.url("/changes.html"))
    assert first.returncode == 0, first.output
    one = warc_reader(first.cwd / "one.warc.gz")
    original = {rec["fields"]["warc-target-uri"]: rec for rec in one if rec["type"] == "response"}

    (site.root / "changes.html").write_text("<p>second</p>\n")
    second = tarva("-v", "--warc-file=two", "--warc-cdx", "--warc-dedup=one.cdx",
                   site.url("/same.html"), site.url("/changes.html"), site.url("/copy.html"))
    assert second.returncode == 0, second.output
    assert "Loaded 2 records from CDX." in second.output
    assert second.output.count("Found exact match in CDX file. Saving revisit record to WARC.") == 1
    two = warc_reader(second.cwd / "two.warc.gz")
    check_digests(two)
    check_order(two)
    kinds = [(rec["type"], rec["fields"].get("warc-target-uri", "").rsplit("/", 1)[-1])
             for rec in two if rec["type"] in ("response", "revisit")]
    # copy.html has the same payload under another URL: archived in full.
    assert kinds == [("revisit", "same.html"), ("response", "changes.html"),
                     ("response", "copy.html")]
    revisit = next(rec for rec in two if rec["type"] == "revisit")
    f = revisit["fields"]
    first_same = original[site.url("/same.html")]["fields"]
    assert f["warc-refers-to"] == first_same["warc-record-id"]
    assert f["warc-payload-digest"] == first_same["warc-payload-digest"]
    assert f["warc-profile"] == "http://netpreserve.org/warc/1.0/revisit/identical-payload-digest"
    assert f["warc-truncated"] == "length"
    assert revisit["http_head"].startswith("HTTP/1.1 200")
    assert revisit["block_length"] == len(revisit["http_head"])
    request = next(rec for rec in two if rec["fields"].get("warc-record-id") ==
                   f["warc-concurrent-to"])
    assert request["type"] == "request"
    # Only responses are indexed; the revisit has no line.
    lines, _ = cdx_lines(second.cwd / "two.cdx")
    assert [l.split(" ")[0].rsplit("/", 1)[-1] for l in lines] == ["changes.html", "copy.html"]


def test_cdx_output_appends_across_runs(tarva, site, warc_reader):
    ids = []
    for _ in range(2):
        r = tarva("--warc-file=again", "--warc-cdx", site.url("/index.html"))
        assert r.returncode == 0, r.output
        records = warc_reader(r.cwd / "again.warc.gz")
        check_digests(records)
        ids.append(records[2]["fields"]["warc-record-id"])
    _, all_lines = cdx_lines(r.cwd / "again.cdx")
    assert [l.startswith(" CDX") for l in all_lines] == [True, False, True, False]
    assert [all_lines[1].split(" ")[10], all_lines[3].split(" ")[10]] == ids


@pytest.mark.parametrize("legend, messages, loaded", [
    (" CDX a b a m s k r M V g u", [], 1),
    ("CDX N b a m s k r M V g u", [], 1),
    ("  CDX b m s r", ["(Missing column 'a'.)", "(Missing column 'k'.)",
                      "(Missing column 'u'.)"], 0),
    ("WARC a k u", ["(Missing column 'a'.)", "(Missing column 'k'.)",
                    "(Missing column 'u'.)"], 0),
])
def test_dedup_file_legends(tarva, site, warc_reader, legend, messages, loaded):
    first = tarva("--warc-file=one", "--warc-cdx", site.url("/index.html"))
    assert first.returncode == 0, first.output
    line = (first.cwd / "one.cdx").read_text().splitlines()[1]
    (first.cwd / "mine.cdx").write_text(legend + "\n" + line + "\n" + "short line\n"
                                        + "a b c d e NOTBASE32!! g h i j k\n")
    r = tarva("-v", "--warc-file=two", "--warc-dedup=mine.cdx", site.url("/index.html"))
    assert r.returncode == 0, r.output
    for m in messages:
        assert m in r.output
    assert ("Found exact match" in r.output) == (loaded == 1)
    if loaded:
        assert "Loaded 1 record from CDX." in r.output
    records = warc_reader(r.cwd / "two.warc.gz")
    check_digests(records)
    assert records[2]["type"] == ("revisit" if loaded else "response")


def test_dedup_file_missing_ends_the_run(tarva, site):
    r = tarva("--warc-file=x", "--warc-dedup=nowhere.cdx", site.url("/index.html"))
    assert r.returncode == 1
    assert "Could not read CDX file 'nowhere.cdx' for deduplication." in r.output
    assert not (r.cwd / "index.html").exists()


def test_unwritable_archive_ends_the_run(tarva, site):
    r = tarva("--warc-file=no/such/dir/x", site.url("/index.html"))
    assert r.returncode == 1
    assert "Error opening WARC file 'no/such/dir/x.warc.gz'." in r.output
    assert "Could not open WARC file." in r.output
    assert not (r.cwd / "index.html").exists()


@pytest.mark.parametrize("compress", [True, False])
def test_full_disk_keeps_the_archive_readable(tarva, site, warc_reader, compress):
    # A file-size limit fails the archive's writes the way a full disk
    # does; the temporary files and downloads stay below it.
    for i in range(5):
        (site.root / ("f%d.bin" % i)).write_bytes(blob(30000, None))
    limit = 100 * 1024

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    e = dict(tarva.env)
    flags = [] if compress else ["--no-warc-compression"]
    p = subprocess.run([os.environ["TARVA_BIN"], "--warc-file=full", "--warc-cdx", *flags,
                        *[site.url("/f%d.bin" % i) for i in range(5)]],
                       cwd=tarva.cwd, env=e, capture_output=True, text=True, timeout=60,
                       preexec_fn=limited)
    out = p.stdout + p.stderr
    assert p.returncode == 1, out  # the generic failure
    name = "full.warc.gz" if compress else "full.warc"
    assert "Error writing to WARC file '%s': File too large" % name in out
    assert "Cannot write to WARC file." in out
    archive = tarva.cwd / name
    assert archive.stat().st_size <= limit
    if compress:
        assert subprocess.run(["gzip", "-t", str(archive)]).returncode == 0
    else:
        assert archive.read_bytes().endswith(b"\r\n\r\n")
    records = warc_reader(archive)
    check_digests(records)
    responses = [rec for rec in records if rec["type"] == "response"]
    assert 1 <= len(responses) < 5
    # The run stops at the failure: nothing after it is fetched.
    fetched = sorted(x.name for x in tarva.cwd.glob("f*.bin"))
    assert len(fetched) == len(responses) + 1
    lines, _ = cdx_lines(tarva.cwd / "full.cdx")
    assert len(lines) == len(responses)


# ---------------------------------------------------------------- exchanges

def run_exchange(tarva, http_server, warc_reader, *args, expect=0):
    r = tarva("--warc-file=ex", "--no-warc-keep-log", *args)
    assert r.returncode == expect, r.output
    records = warc_reader(r.cwd / "ex.warc.gz")
    check_digests(records)
    check_order(records)
    return r, records


def test_chunked_body_is_archived_as_transmitted(tarva, http_server, warc_reader):
    body = b"0123456789" * 500
    http_server.route("/c", Response(body=body, chunked=True, chunks=[7, 4000, 993]))
    r, records = run_exchange(tarva, http_server, warc_reader, http_server.url("/c"))
    assert (r.cwd / "c").read_bytes() == body
    resp = records[2]
    assert resp["type"] == "response"
    # The block holds the framing as sent; the payload digest covers it.
    assert resp["block_length"] == len(resp["http_head"]) + len(
        b"7\r\n" + b"fa0\r\n" + b"3e1\r\n" + b"0\r\n\r\n") + len(body) + 6


def test_redirect_error_and_no_content_are_archived(tarva, http_server, warc_reader):
    http_server.route("/old", Response(status=302, headers=[("Location", "/new")],
                                       body=b"<a href=/new>moved</a>"))
    http_server.route("/new", Response(body=b"new page"))
    http_server.route("/gone", Response(status=410, reason="Gone", body=b"gone for good"))
    http_server.route("/none", Response(status=204))
    # Not Modified never has a body, whatever length it announces.
    http_server.route("/same", Response(status=304, headers=[("Content-Length", "10")]))
    r, records = run_exchange(tarva, http_server, warc_reader, "--warc-cdx", "--timeout=20",
                              http_server.url("/old"), http_server.url("/gone"),
                              http_server.url("/none"), http_server.url("/same"), expect=8)
    pairs = [(rec["type"], rec["fields"].get("warc-target-uri", "").rsplit("/", 1)[-1])
             for rec in records]
    assert pairs[:11] == [("warcinfo", "")] + [
        (t, p) for p in ("old", "new", "gone", "none", "same") for t in ("request", "response")]
    heads = [rec for rec in records if rec["type"] == "response"]
    assert heads[0]["http_head"].startswith("HTTP/1.1 302")
    assert heads[0]["payload_digest"] == heads[0]["fields"]["warc-payload-digest"]
    assert heads[0]["block_length"] == len(heads[0]["http_head"]) + len(b"<a href=/new>moved</a>")
    assert heads[2]["block_length"] == len(heads[2]["http_head"]) + len(b"gone for good")
    assert heads[3]["block_length"] == len(heads[3]["http_head"])
    assert heads[4]["block_length"] == len(heads[4]["http_head"])
    lines, _ = cdx_lines(r.cwd / "ex.cdx")
    assert [l.split(" ")[4] for l in lines] == ["302", "200", "410", "204", "304"]
    assert lines[0].split(" ")[6] == "/new"
    assert [l.split(" ")[6] for l in lines[1:]] == ["-", "-", "-", "-"]


def test_authentication_answer_is_archived(tarva, http_server, warc_reader):
    page = b"<html>log in first</html>"
    http_server.route("/private", Response(status=401, headers=[
        ("WWW-Authenticate", 'Basic realm="x"')], body=page, chunked=True))
    r, records = run_exchange(tarva, http_server, warc_reader, http_server.url("/private"),
                              expect=6)
    assert [rec["type"] for rec in records[:3]] == ["warcinfo", "request", "response"]
    resp = records[2]
    assert resp["http_head"].startswith("HTTP/1.1 401")
    framed = b"%x\r\n" % len(page) + page + b"\r\n0\r\n\r\n"
    assert resp["block_length"] == len(resp["http_head"]) + len(framed)


def test_request_body_has_its_own_payload_digest(tarva, http_server, warc_reader, tmp_path):
    http_server.route("/post", Response(body=b"ok"))
    # A line break in an argument cannot add a field to the warcinfo block.
    data = "field=value&other=%C3%A9\r\nrobots: off"
    r, records = run_exchange(tarva, http_server, warc_reader, "--post-data=" + data,
                              http_server.url("/post"))
    assert "\r\nrobots: classic\r\n" in records[0]["text"]
    assert "\r\nrobots: off" not in records[0]["text"]
    assert records[-1]["text"].startswith('"--warc-file=ex" "--no-warc-keep-log" "--post-data=%s" '
                                          % data)
    req = records[1]
    assert req["http_head"].startswith("POST /post HTTP/1.1")
    assert req["block_length"] == len(req["http_head"]) + len(data)
    assert "warc-payload-digest" in req["fields"]
    bodyfile = tmp_path / "body.txt"
    bodyfile.write_bytes(b"x" * 20000)
    r, records = run_exchange(tarva, http_server, warc_reader, "--method=PUT",
                              "--body-file=%s" % bodyfile, http_server.url("/post"))
    req = records[1]
    assert req["http_head"].startswith("PUT /post HTTP/1.1")
    assert req["block_length"] == len(req["http_head"]) + 20000
    assert http_server.requests[-1].body == b"x" * 20000


def test_compression_off_writes_plain_records(tarva, http_server, warc_reader):
    http_server.route("/p", Response(body=b"plain"))
    r = tarva("--warc-file=plain", "--no-warc-compression", "--no-warc-digests",
              http_server.url("/p"))
    assert r.returncode == 0, r.output
    raw = (r.cwd / "plain.warc").read_bytes()
    assert not (r.cwd / "plain.warc.gz").exists()
    assert raw.count(b"WARC/1.0\r\n") == 6 and b"Digest" not in raw
    records = warc_reader(r.cwd / "plain.warc")
    assert [rec["type"] for rec in records] == ["warcinfo", "request", "response", "metadata",
                                               "resource", "resource"]
    for rec in records:
        end = rec["offset"] + len(b"WARC/1.0\r\n")
        assert raw[rec["offset"]:end] == b"WARC/1.0\r\n"


@pytest.mark.parametrize("scheme, proxied", [("https", False), ("http", True), ("https", True)])
def test_tls_and_proxies(tarva, nginx, tinyproxy, tls_pki, warc_reader, scheme, proxied):
    tls = {"cert": tls_pki.cert("localhost"), "key": tls_pki.key("localhost")} \
        if scheme == "https" else {}
    site = nginx(**tls)
    (site.root / "one.txt").write_bytes(b"first file\n")
    (site.root / "two.txt").write_bytes(b"second\n")
    env = {scheme + "_proxy": tinyproxy().url} if proxied else None
    urls = [site.url("/one.txt", host="localhost"), site.url("/two.txt", host="localhost")]
    r = tarva("--ca-certificate=%s" % tls_pki.ca, "--warc-file=t", *urls, env=env)
    assert r.returncode == 0, r.output
    records = warc_reader(r.cwd / "t.warc.gz")
    check_digests(records)
    check_order(records)
    assert [rec["type"] for rec in records[:5]] == ["warcinfo"] + ["request", "response"] * 2
    for req, resp, url in zip(records[1:5:2], records[2:5:2], urls):
        assert req["fields"]["warc-target-uri"] == resp["fields"]["warc-target-uri"] == url
        # Behind a proxy the peer is the proxy: no address is recorded.
        assert ("warc-ip-address" in req["fields"]) == (not proxied)
        assert ("warc-ip-address" in resp["fields"]) == (not proxied)
        target = url if proxied and scheme == "http" else url.split(str(site.port), 1)[1]
        assert req["http_head"].startswith("GET %s HTTP/1.1\r\n" % target)
        assert resp["http_head"].startswith("HTTP/1.1 200 OK\r\n")
    plain = b"".join(m[3] for m in gzip_members(r.cwd / "t.warc.gz"))
    assert b"CONNECT " not in plain


def real_documents():
    """A documentation tree nobody here wrote: Node.js's API pages when the
    machine has them, else every package's copyright file."""
    api = pathlib.Path("/usr/share/doc/nodejs/api")
    files = sorted(p for p in api.rglob("*") if p.is_file() and
                   p.suffix in (".html", ".css", ".js", ".svg", ".json")) if api.is_dir() else []
    if len(files) >= 20:
        return api, files
    doc = pathlib.Path("/usr/share/doc")
    return doc, sorted(doc.glob("*/copyright"))[:300]


def sha1_text(data):
    return "sha1:" + base64.b32encode(hashlib.sha1(data).digest()).decode()


def test_documentation_tree_reads_back_whole(tarva, nginx, warc_reader):
    root, files = real_documents()
    assert files
    site = nginx()
    for f in files:
        dest = site.root / f.relative_to(root)
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(f, dest)
    urls = [site.url("/" + quote(str(f.relative_to(root)))) for f in files]
    (tarva.cwd / "urls.txt").write_text("\n".join(urls) + "\n")
    r = tarva("-x", "-nH", "-q", "--warc-file=docs", "--warc-max-size=1M", "--warc-cdx",
              "-i", "urls.txt")
    assert r.returncode == 0, r.output
    archives = sorted(tarva.cwd.glob("docs-*.warc.gz"))
    assert archives[-1].name == "docs-meta.warc.gz"
    for a in archives:
        assert subprocess.run(["gzip", "-t", str(a)]).returncode == 0
        gzip_members(a)
    records = warc_reader(*archives)
    check_digests(records)
    check_order(records)
    responses = {rec["fields"]["warc-target-uri"]: rec for rec in records
                 if rec["type"] == "response"}
    assert sorted(responses) == sorted(urls)
    for f, url in zip(files, urls):
        data = f.read_bytes()
        assert responses[url]["fields"]["warc-payload-digest"] == sha1_text(data), url
        assert responses[url]["block_length"] == len(responses[url]["http_head"]) + len(data)
    # The index points at every response in the file that holds it.
    lines, _ = cdx_lines(tarva.cwd / "docs.cdx")
    at = {(rec["file"], rec["offset"]): rec["fields"]["warc-record-id"] for rec in records}
    assert len(lines) == len(files)
    for line in lines:
        f = line.split(" ")
        assert at[(f[9], int(f[8]))] == f[10]


def test_ipv6_peer_address(tarva, http_server, warc_reader):
    server = http_server.new("::1")
    server.route("/six", Response(body=b"over IPv6"))
    r, records = run_exchange(tarva, server, warc_reader, server.url("/six"))
    assert records[1]["fields"]["warc-target-uri"] == "http://[::1]:%d/six" % server.port
    assert records[1]["fields"]["warc-ip-address"] == records[2]["fields"]["warc-ip-address"] == "::1"


JSON_C_DOC = pathlib.Path("/usr/share/doc/libjson-c-dev/html")


def test_recursive_crawl_of_a_real_tree_reads_back_whole(tarva, nginx, warc_reader):
    assert JSON_C_DOC.is_dir(), "libjson-c-doc is missing (tools/setup.sh installs it)"
    # Doxygen's output: pages, stylesheets, scripts and images that link to
    # each other.  Every document the crawl saved is in the archive, byte
    # for byte, and the archive holds nothing the crawl did not fetch.
    site = nginx()
    shutil.copytree(JSON_C_DOC, site.root / "doc", symlinks=False)
    r = tarva("-r", "-np", "-l", "inf", "-nH", "-q", "-e", "robots=off", "--warc-file=crawl",
              site.url("/doc/index.html"))
    assert r.returncode in (0, 8), r.output  # Doxygen trees may link to pages they lack
    records = warc_reader(tarva.cwd / "crawl.warc.gz")
    check_digests(records)
    check_order(records)
    responses = {rec["fields"]["warc-target-uri"]: rec for rec in records if rec["type"] == "response"}
    saved = [p for p in (tarva.cwd / "doc").rglob("*") if p.is_file()]
    assert len(saved) > 20
    for p in saved:
        url = site.url("/" + quote(str(p.relative_to(tarva.cwd))))
        assert url in responses, url
        assert responses[url]["fields"]["warc-payload-digest"] == sha1_text(p.read_bytes()), url
    requested = [line.split('"')[1].split(" ")[1] for line in site.access_log().splitlines()]
    assert sorted(site.url(path) for path in requested) == sorted(responses)
