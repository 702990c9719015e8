"""A run whose archive can no longer be written stops: a recursion does
not go on requesting every queued URL, each failing to be archived."""

import os
import resource
import subprocess

from conftest import Response

LIMIT = 100 * 1024


def limited():
    # A file-size limit fails the archive's writes the way a full disk does.
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def test_recursion_stops_at_the_first_archive_failure(tarva, http_server):
    names = ["f%d.bin" % i for i in range(12)]
    links = "".join('<a href="%s">%s</a>\n' % (n, n) for n in names)
    http_server.route("/index.html", Response(
        headers=[("Content-Type", "text/html")], body=("<html>%s</html>" % links).encode()))
    for n in names:
        http_server.route("/" + n, Response(body=os.urandom(30000)))
    p = subprocess.run([os.environ["TARVA_BIN"], "-r", "-nd", "--warc-file=full",
                        "--no-warc-keep-log", http_server.url("/index.html")],
                       cwd=tarva.cwd, env=dict(tarva.env), capture_output=True, text=True,
                       timeout=60, preexec_fn=limited)
    out = p.stdout + p.stderr
    assert p.returncode == 1, out
    assert out.count("Cannot write to WARC file.") == 1, out
    asked = [q.target for q in http_server.requests if q.target.endswith(".bin")]
    # Three or four files fit below the limit; the one that fails is the last asked for.
    assert 1 <= len(asked) < 6, asked
