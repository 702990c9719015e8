"""The accept and reject expressions are compiled at start-up in the chosen
dialect; a bad one ends the run before anything is fetched."""

import pytest

from conftest import Response


@pytest.mark.parametrize("args", [
    ["--reject-regex", "("],
    ["--accept-regex", "("],
    ["--regex-type=pcre", "--accept-regex", "(?<"],
])
def test_invalid_expression_stops_before_any_download(tarva, http_server, args):
    http_server.route("/x", Response(200, body=b"x"))
    r = tarva(*args, http_server.url("/x"))
    assert r.returncode == 1
    assert "Invalid regular expression" in r.stderr
    assert http_server.requests == []


def test_valid_expressions_leave_single_downloads_alone(tarva, http_server):
    http_server.route("/x", Response(200, body=b"x"))
    r = tarva("--regex-type=pcre", "--accept-regex", r"\d+", "--reject-regex", "^ftp:",
              http_server.url("/x"))
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "x").read_bytes() == b"x"
