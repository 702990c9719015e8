"""Helpers for the recursive-retrieval tests: nginx sites written from a
dict of files, with an access log of "METHOD URI STATUS" lines in the
test's own directory, and the set of files a run left behind."""

import pathlib

import pytest

REQ_FORMAT = "log_format req '$request_method $request_uri $status';"


class Site:
    def __init__(self, server, log):
        self.server = server
        self.log = log
        self.root = server.root

    def url(self, path="/"):
        return self.server.url(path)

    @property
    def base(self):
        return self.server.url("")

    def write(self, files):
        """files: {relative path: text or bytes}; "{base}" in text becomes
        the site's URL without the trailing slash."""
        for name, content in files.items():
            p = self.root / name
            p.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, str):
                content = content.replace("{base}", self.base).encode()
            p.write_bytes(content)
        return self

    def requests(self):
        """[(method, uri, status)] in the order served."""
        if not self.log.exists():
            return []
        return [tuple(line.split(" ")) for line in self.log.read_text().splitlines()]

    def uris(self, method="GET"):
        return [u for m, u, _ in self.requests() if m == method]

    def clear_log(self):
        if self.log.exists():
            self.log.write_text("")


def make_site(nginx, tmp_path, host="127.0.0.1", extra_server=""):
    index = len(list(tmp_path.glob("nginx*")))
    log = tmp_path / ("nginx%d" % index) / "logs" / "req.log"
    server = nginx(host=host, extra_http=REQ_FORMAT,
                   extra_server="access_log %s req;\n%s" % (log, extra_server))
    return Site(server, log)


@pytest.fixture
def site(nginx, tmp_path):
    return make_site(nginx, tmp_path)


def saved_files(top):
    """Every regular file under top, as relative POSIX paths."""
    top = pathlib.Path(top)
    return {p.relative_to(top).as_posix() for p in top.rglob("*") if p.is_file()}


def assert_each_once(uris):
    dup = sorted({u for u in uris if uris.count(u) > 1})
    assert not dup, "requested more than once: %s" % dup
