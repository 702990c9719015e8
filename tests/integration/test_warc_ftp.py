"""ftp:// retrievals archived: each file becomes a resource record holding
exactly the bytes saved, read back by warcio.js, also when the data
connection was dropped and the transfer resumed, and for every file of a
traversal; listings are not archived."""

import base64
import hashlib

from ftp_fixtures import make_file, pyftpd  # noqa: F401  (fixture)
from warc_fixtures import check_digests, warc_reader  # noqa: F401  (fixture)

FAST = ("--tries=3", "--waitretry=0", "--no-verbose")


def sha1_base32(data):
    return "sha1:" + base64.b32encode(hashlib.sha1(data).digest()).decode()


def resources(records):
    return {r["fields"]["warc-target-uri"]: r for r in records if r["type"] == "resource"
            and r["fields"]["warc-target-uri"].startswith("ftp://")}


def test_ftp_files_become_resource_records(tarva, pyftpd, warc_reader):
    srv = pyftpd()
    a = make_file(srv.root / "pub" / "a.bin", 200000, seed=3)
    b = make_file(srv.root / "pub" / "b.txt", 10, seed=4)
    r = tarva(*FAST, "--warc-file=ftp", "--no-warc-compression", srv.url("/pub/a.bin"), srv.url("/pub/b.txt"))
    assert r.returncode == 0, r.output
    records = warc_reader(r.cwd / "ftp.warc")
    check_digests(records)
    got = resources(records)
    assert sorted(got) == sorted([srv.url("/pub/a.bin"), srv.url("/pub/b.txt")])
    for name, data in (("a.bin", a), ("b.txt", b)):
        rec = got[srv.url("/pub/" + name)]
        assert rec["block_length"] == len(data)
        assert rec["fields"]["content-type"] == "application/octet-stream"
        assert rec["fields"]["warc-ip-address"] == "127.0.0.1"
        # The record holds exactly the saved bytes: its claimed digest (checked
        # against the block above) is the digest of the file.
        assert rec["fields"]["warc-block-digest"] == sha1_base32(data)
        assert (r.cwd / name).read_bytes() == data


def test_resumed_transfer_is_archived_whole(tarva, pyftpd, warc_reader):
    srv = pyftpd(drops=2, drop_after=50000)
    data = make_file(srv.root / "big.bin", 300000, seed=5)
    r = tarva(*FAST, "--warc-file=resumed", srv.url("/big.bin"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "big.bin").read_bytes() == data
    rec = resources(warc_reader(r.cwd / "resumed.warc.gz"))[srv.url("/big.bin")]
    assert rec["block_length"] == len(data)


def test_traversal_archives_every_file_and_no_listing(tarva, pyftpd, warc_reader):
    srv = pyftpd()
    make_file(srv.root / "tree" / "one.txt", 100, seed=6)
    make_file(srv.root / "tree" / "sub" / "two.txt", 200, seed=7)
    r = tarva(*FAST, "-r", "--warc-file=tree", srv.url("/tree/"))
    assert r.returncode == 0, r.output
    records = warc_reader(r.cwd / "tree.warc.gz")
    check_digests(records)
    uris = sorted(resources(records))
    assert uris == [srv.url("/tree/one.txt"), srv.url("/tree/sub/two.txt")]
