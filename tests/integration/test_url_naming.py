"""URLs end to end: malformed URLs on the command line, the local names of
saved files under the directory options, and IRI/IDNA conversion as seen
by the server (a scripted server acting as the proxy, so no name is ever
resolved)."""

import os

import pytest

from conftest import Response


# (URL, the URL as the error shows it, the error)
BAD_URLS = [
    ("foo://bar/", None, "Unsupported scheme 'foo'"),
    ("http://host:65536/", None, "Bad port number"),
    ("http://host:99999999/", None, "Bad port number"),
    ("http://host:8a/", None, "Bad port number"),
    ("http:///x", None, "Invalid host name"),
    ("http://[::1/", None, "Unterminated IPv6 numeric address"),
    ("http://[zz]/", None, "Invalid IPv6 numeric address"),
    ("http://@host/", None, "Invalid user name"),
    ("http://a%2F..%2F..%2Fetc/", None, "Invalid host name"),
    # A password in the URL is never echoed.
    ("http://user:s3cret@host:bad/", "http://user:*password*@host:bad/", "Bad port number"),
    ("http://user:s3cret@host:99999/", "http://user:*password*@host:99999/", "Bad port number"),
]


@pytest.mark.parametrize("url, shown, message", BAD_URLS, ids=[u for u, _, _ in BAD_URLS])
def test_malformed_url_is_reported_and_counted(tarva, url, shown, message):
    r = tarva(url)
    assert r.returncode == 1, r.output
    assert r.stderr.endswith("%s: %s.\n" % (shown or url, message)), r.stderr
    assert "s3cret" not in r.output
    assert list(r.cwd.iterdir()) == []


def test_malformed_urls_all_reported_in_one_run(tarva):
    r = tarva("--tries=1", *[u for u, _, _ in BAD_URLS])
    assert r.returncode == 1, r.output
    for url, shown, message in BAD_URLS:
        assert "%s: %s.\n" % (shown or url, message) in r.stderr, r.stderr
    assert "s3cret" not in r.output
    assert list(r.cwd.iterdir()) == []


def saved_files(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())


@pytest.mark.parametrize("options,expected", [
    (["-x"], "{host}:{port}/dir/sub/file.html?x=1"),
    (["-x", "--restrict-file-names=windows"], "{host}+{port}/dir/sub/file.html@x=1"),
    (["-x", "--cut-dirs=1"], "{host}:{port}/sub/file.html?x=1"),
    (["-x", "-nH", "--cut-dirs=5"], "file.html?x=1"),
    (["-x", "--protocol-directories", "-P", "pre"], "pre/http/{host}:{port}/dir/sub/file.html?x=1"),
    (["-P", "pre"], "pre/file.html?x=1"),
    ([], "file.html?x=1"),
    (["-x", "-nH", "--restrict-file-names=lowercase"], "dir/sub/file.html?x=1"),
])
def test_local_names_follow_directory_options(tarva, http_server, options, expected):
    http_server.route("/dir/sub/file.html", body=b"page")
    http_server.route("/Dir/Sub/File.html", body=b"page")
    path = "/Dir/Sub/File.html" if "--restrict-file-names=lowercase" in options \
        else "/dir/sub/file.html"
    r = tarva(*options, http_server.url(path + "?x=1"))
    assert r.returncode == 0, r.output
    name = expected.format(host="127.0.0.1", port=http_server.port)
    assert saved_files(r.cwd) == [name]
    assert (r.cwd / name).read_bytes() == b"page"


def test_second_download_gets_numbered_name(tarva, http_server):
    http_server.route("/f", body=b"one")
    r = tarva(http_server.url("/f"), http_server.url("/f"))
    assert r.returncode == 0, r.output
    assert saved_files(r.cwd) == ["f", "f.1"]


def test_hostile_paths_stay_in_the_download_directory(tarva, http_server, tmp_path):
    # With a UTF-8 command line nothing is converted, so the server sees the
    # escaped dot segments as written; locally they can only name
    # directories called "%2E%2E" inside the host directory.
    http_server.route("/%2E%2E/%2E%2E/evil", body=b"x")
    http_server.route("/a%2Fb%0A", body=b"y")
    r = tarva("-x", "--local-encoding=UTF-8", http_server.url("/%2E%2E/%2E%2E/evil"),
              http_server.url("/a%2Fb%0A"))
    assert r.returncode == 0, r.output
    host = "127.0.0.1:%d" % http_server.port
    assert saved_files(r.cwd) == sorted([host + "/%2E%2E/%2E%2E/evil", host + "/a%2Fb%0A"])
    assert not (tmp_path / "evil").exists()


def via_proxy(server, target):
    """The scripted server acts as the proxy and answers `target` only."""
    server.route(target, body=b"proxied")
    return {"http_proxy": server.url("/")}


def latin1(text):
    """Command-line bytes in ISO-8859-1, as a str the runner passes through."""
    return os.fsdecode(text.encode("latin-1"))


def test_iri_converts_path_and_host_for_the_request(tarva, http_server):
    target = "http://xn--bcher-kva.example/caf%C3%A9?q=%C3%A9"
    r = tarva("--local-encoding=ISO-8859-1", "-O", "out",
              latin1("http://b\u00fccher.example/caf\u00e9?q=\u00e9"),
              env=via_proxy(http_server, target))
    req = http_server.requests[0]
    assert req.target == target, r.output
    assert req.header("Host") == "xn--bcher-kva.example"
    assert r.returncode == 0, r.output


def test_utf8_command_line_and_escaped_host(tarva, http_server):
    target = "http://xn--r8jz45g.jp/%E6%97%A5%E6%9C%AC"
    r = tarva("--local-encoding=UTF-8", "-O", "out",
              "http://%E4%BE%8B%E3%81%88.jp/\u65e5\u672c", env=via_proxy(http_server, target))
    assert http_server.requests[0].target == target, r.output
    assert r.returncode == 0, r.output


def test_no_iri_leaves_bytes_as_written(tarva, http_server):
    target = "http://h.example/caf%E9"
    r = tarva("--no-iri", "-O", "out", latin1("http://h.example/caf\u00e9"),
              env=via_proxy(http_server, target))
    assert http_server.requests[0].target == target, r.output
    assert r.returncode == 0, r.output


def test_remote_encoding_of_a_document_link(tarva, http_server):
    # A link written in KOI8-R in a page declared as KOI8-R is requested in
    # UTF-8 form.
    page = b'<a href="/\xf0\xd2\xc9\xd7\xc5\xd4">x</a>'
    http_server.route("/index.html", body=page,
                      headers=[("Content-Type", "text/html; charset=KOI8-R")])
    http_server.route("/%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82", body=b"privet")
    r = tarva("-r", "-l", "1", "-nd", http_server.url("/index.html"))
    assert r.returncode == 0, r.output
    targets = [q.target for q in http_server.requests]
    assert "/%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82" in targets, (targets, r.output)


def test_input_file_urls_in_the_local_encoding(tarva, http_server, tmp_path):
    target = "http://h.example/caf%C3%A9"
    listing = tmp_path / "list.txt"
    listing.write_bytes(b"http://h.example/caf\xe9\n")
    r = tarva("--local-encoding=ISO-8859-1", "-O", "out", "-i", listing,
              env=via_proxy(http_server, target))
    assert http_server.requests[0].target == target, r.output
    assert r.returncode == 0, r.output
