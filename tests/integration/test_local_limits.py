"""Local conditions a long job meets: a file-size limit on the account, and
the name shown when every document goes to one -O file."""

import os
import resource
import subprocess

from conftest import TARVA_BIN, Response


def test_file_size_limit_fails_the_write_and_keeps_the_partial_file(tarva, http_server):
    body = os.urandom(300_000)
    http_server.route("/big.bin", Response(200, body=body, headers=[("Content-Type", "application/octet-stream")]))
    limit = 100_000

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    p = subprocess.run([TARVA_BIN, "--tries=1", http_server.url("/big.bin")], env=tarva.env,
                       cwd=str(tarva.cwd), capture_output=True, timeout=60, preexec_fn=small_files)
    err = p.stderr.decode("utf-8", "replace")
    # Not killed by SIGXFSZ: a local write failure, said in words.
    assert p.returncode == 3, (p.returncode, err)
    assert "File too large" in err
    assert "big.bin" in err
    saved = (tarva.cwd / "big.bin").read_bytes()
    assert 0 < len(saved) <= limit
    assert saved == body[:len(saved)]


def test_adjusted_extension_with_output_document_names_the_file_written(tarva, http_server):
    http_server.route("/page", Response(200, body=b"<html></html>\n", headers=[("Content-Type", "text/html")]))
    r = tarva("-E", "-O", "out", http_server.url("/page"))
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "out").read_bytes() == b"<html></html>\n"
    assert not (r.cwd / "out.html").exists()
    assert "Saving to: 'out'" in r.stderr
    assert "out.html" not in r.stderr
