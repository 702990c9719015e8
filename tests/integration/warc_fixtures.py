"""Reading back the WARC archives tarva writes.

`warc_reader` reads archives with warcio.js (npm package "warcio", installed
once into the build directory with the machine's Node.js and npm) and
returns one dict per record: file, offset, type, headers (pairs in the
order written), block_length, and the SHA-1 digests of the block and of
the HTTP payload computed while reading.  `check_digests` compares those
with what the records claim.

`gzip_members` walks a compressed archive member by member through the
"sl" extra field, decompressing each member on its own; it checks the
file's own framing, not the records.
"""

import fcntl
import json
import os
import pathlib
import shutil
import struct
import subprocess
import zlib

import pytest

HERE = pathlib.Path(__file__).resolve().parent
WARCIO_VERSION = "2.4.11"


def _install_warcio():
    build = pathlib.Path(os.environ.get("TARVA_BUILD_DIR", HERE / ".." / ".." / "build" / "test"))
    prefix = build / "test-node"
    pkg = prefix / "node_modules" / "warcio"
    prefix.mkdir(parents=True, exist_ok=True)
    # Several test files may ask at once: one installs, the others wait.
    with open(prefix / ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (pkg / "package.json").exists():
            if not shutil.which("npm") or not shutil.which("node"):
                pytest.fail("Node.js and npm are needed to read WARC files back")
            p = subprocess.run(["npm", "install", "--no-audit", "--no-fund", "--prefix",
                                str(prefix), "warcio@" + WARCIO_VERSION],
                               capture_output=True, text=True, timeout=280)
            if p.returncode != 0 or not (pkg / "package.json").exists():
                pytest.fail("npm could not install warcio: " + p.stderr[-2000:])
    return pkg


@pytest.fixture(scope="session")
def warc_reader():
    pkg = _install_warcio()

    def read(*files):
        p = subprocess.run(["node", str(HERE / "warc_check.mjs"), str(pkg), *map(str, files)],
                           capture_output=True, text=True, timeout=120)
        assert p.returncode == 0, "warcio.js could not read %s:\n%s" % (files, p.stderr)
        records = []
        # One JSON object a line; str.splitlines would also break at the
        # U+0085 and U+2028 that a binary block can hold.
        for line in p.stdout.split("\n"):
            if not line:
                continue
            r = json.loads(line)
            r["fields"] = {k.lower(): v for k, v in r["headers"]}
            r["names"] = [k for k, _ in r["headers"]]
            records.append(r)
        return records

    return read


def check_digests(records):
    """Every claimed digest matches the bytes warcio.js read."""
    for r in records:
        f = r["fields"]
        assert int(f["content-length"]) == r["block_length"]
        if "warc-block-digest" in f:
            assert f["warc-block-digest"] == r["block_digest"], r
        # A revisit names the payload archived before, not its own.
        if "warc-payload-digest" in f and r["type"] != "revisit":
            assert f["warc-payload-digest"] == r["payload_digest"], r


def gzip_members(path):
    """[(offset, member_length, uncompressed_length, data)] of every member,
    after checking each member's header, extra field and trailer."""
    raw = pathlib.Path(path).read_bytes()
    out = []
    pos = 0
    while pos < len(raw):
        head = raw[pos:pos + 24]
        assert head[:4] == b"\x1f\x8b\x08\x04", "member at %d: %r" % (pos, head[:4])
        xlen, = struct.unpack("<H", head[10:12])
        assert xlen == 12 and head[12:14] == b"sl" and head[14:16] == b"\x08\x00"
        member_len, plain_len = struct.unpack("<II", head[16:24])
        member = raw[pos:pos + member_len]
        assert len(member) == member_len, "member at %d runs past the end" % pos
        d = zlib.decompressobj(16 + zlib.MAX_WBITS)
        data = d.decompress(member) + d.flush()
        assert d.eof and d.unused_data == b"", "member at %d is not one gzip member" % pos
        assert len(data) == plain_len
        out.append((pos, member_len, plain_len, data))
        pos += member_len
    return out
