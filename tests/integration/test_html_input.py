"""Input files read as HTML: `-i FILE -F` with and without `--base`, and
`-i URL` whose answer is an HTML page, against nginx on loopback."""

import pytest

PAGE = """<!DOCTYPE html>
<html><head><base href="sub/"><link rel=stylesheet href="s.css"></head>
<body background="../bg.png">
<!-- <a href="commented.html"> -->
<a href="a.html">a</a> <img src="i.png" alt>
<form action="form.cgi"></form>
<a href="missing.html">gone</a>
</body></html>
"""


@pytest.fixture
def site(nginx):
    n = nginx()
    sub = n.root / "d" / "sub"
    sub.mkdir(parents=True)
    for name in ("a.html", "s.css", "i.png", "form.cgi", "commented.html"):
        (sub / name).write_bytes(b"file " + name.encode() + b"\n")
    (n.root / "d" / "bg.png").write_bytes(b"bg\n")
    return n


def requested(site):
    # Only this test's paths: on a busy machine another test's client may
    # reach a port that was free when it looked.
    paths = [line.split('"')[1].split(" ")[1] for line in site.access_log().splitlines()]
    return [p for p in paths if p.startswith("/d/") or p == "/list.txt"]


def test_local_html_file_with_base(tarva, site):
    (tarva.cwd / "in.html").write_text(PAGE)
    r = tarva("-nv", "-i", "in.html", "-F", "--base=" + site.url("/d/page.html"))
    # The missing page makes the run end with a server error status.
    assert r.returncode == 8, r.output
    # Document order; the base and the form are recorded, never fetched.
    assert requested(site) == ["/d/sub/s.css", "/d/bg.png", "/d/sub/a.html", "/d/sub/i.png",
                               "/d/sub/missing.html"]
    for name in ("s.css", "a.html", "i.png"):
        assert (r.cwd / name).read_bytes() == b"file " + name.encode() + b"\n"
    assert (r.cwd / "bg.png").read_bytes() == b"bg\n"


def test_local_html_file_without_base(tarva, site):
    (tarva.cwd / "in.html").write_text(
        '<a href="rel.html">r</a><img src="%s">' % site.url("/d/bg.png"))
    r = tarva("-i", "in.html", "--force-html")
    assert r.returncode == 0, r.output
    assert "in.html: Cannot resolve incomplete link rel.html." in r.output
    assert requested(site) == ["/d/bg.png"]


def test_html_file_without_force_html_is_a_list(tarva, site):
    (tarva.cwd / "in.html").write_text('<a href="%s">x</a>\n' % site.url("/d/bg.png"))
    r = tarva("-i", "in.html")
    assert "Invalid URL" in r.output
    assert requested(site) == []


def test_input_url_that_is_html(tarva, site):
    (site.root / "d" / "page.html").write_text(PAGE)
    r = tarva("-nv", "-i", site.url("/d/page.html"))
    assert r.returncode == 8, r.output
    # The page first, then its links resolved against its own URL.
    assert requested(site) == ["/d/page.html", "/d/sub/s.css", "/d/bg.png", "/d/sub/a.html",
                               "/d/sub/i.png", "/d/sub/missing.html"]
    assert (r.cwd / "page.html").read_text() == PAGE


def test_input_url_that_is_a_list(tarva, site):
    (site.root / "list.txt").write_text("%s\n\n %s \r\n" % (site.url("/d/bg.png"),
                                                          site.url("/d/sub/i.png")))
    r = tarva("-nv", "-i", site.url("/list.txt"))
    assert r.returncode == 0, r.output
    assert requested(site) == ["/list.txt", "/d/bg.png", "/d/sub/i.png"]


def test_meta_refresh_and_tag_options(tarva, site):
    (tarva.cwd / "in.html").write_text(
        '<meta http-equiv="refresh" content="0; URL=sub/a.html">'
        '<img src="sub/i.png"><a href="bg.png">')
    r = tarva("-nv", "-i", "in.html", "-F", "-B", site.url("/d/"), "--ignore-tags=img")
    assert r.returncode == 0, r.output
    assert requested(site) == ["/d/sub/a.html", "/d/bg.png"]
