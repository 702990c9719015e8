"""Link conversion for offline browsing: after `-r -k -p` the saved copy is
complete by itself.  nginx serves a small site with pages in several
directories, a stylesheet that imports another and names images, inline
styles, a <base href>, a meta refresh and links that leave the site; the
tests check the rewritten bytes and that every local link resolves to a
saved file."""

import os
import re
import resource
import subprocess
import urllib.parse

import pytest

from conftest import TARVA_BIN

SITE = {
    "index.html": """<html><head><title>Top</title>
<base href="{base}/">
<link rel="stylesheet" href="css/main.css">
<meta http-equiv="refresh" content="30; url=docs/a.html#top">
</head><body style="background: url('img/bg.png')">
<a href="docs/a.html#part2">A</a>
<a href='docs/b.html'>B</a>
<a href=docs/a.html?x=1&amp;y=2>query</a>
<a href="http://127.0.0.9:9/away.html">away</a>
<a href="missing.html">gone</a>
<img src="img/logo.png">
<style>p {{ background: url(img/p.png) }}</style>
</body></html>
""",
    "docs/a.html": """<html><body><a href="../index.html">up</a> <a href="b.html">b</a>
<img src="/img/logo.png"><a href="/docs/sub/c.html">c</a></body></html>
""",
    "docs/b.html": "<html><body><a href='a.html#x'>a</a></body></html>\n",
    "docs/sub/c.html": "<html><body><a href=\"../../index.html\">home</a></body></html>\n",
    "css/main.css": "@import url(extra.css);\nbody { background: url( \"../img/bg.png\" ) }\n.x{background:url(/img/none.png)}\n",
    "css/extra.css": "h1 { background: url('../img/logo.png') }\n",
    "img/bg.png": "PNG-bg",
    "img/logo.png": "PNG-logo",
    "img/p.png": "PNG-p",
}


@pytest.fixture
def site(nginx):
    n = nginx()
    base = n.url("").rstrip("/")
    for name, text in SITE.items():
        p = n.root / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text.format(base=base) if name.endswith(".html") else text)
    # a query page nginx serves as the plain file
    (n.root / "docs" / "a.html?x=1&y=2").write_text("<html>q</html>\n")
    return n


def host_dir(n):
    return "127.0.0.1:%d" % n.port


def local_targets(page_path, text):
    """Every href/src that does not leave for the network, resolved to a
    local path beside PAGE_PATH."""
    out = []
    for m in re.finditer(r'(?:href|src)=["\']?([^"\' >]+)', text):
        link = m.group(1)
        if "://" in link or link == "":
            continue
        link = urllib.parse.unquote(link.split("#", 1)[0].replace("&amp;", "&"))
        out.append(os.path.normpath(os.path.join(os.path.dirname(page_path), link)))
    return out


def test_recursive_copy_with_requisites_browses_offline(tarva, site):
    r = tarva("-r", "-k", "-p", "-nv", site.url("/index.html"))
    assert r.returncode == 8, r.stderr  # missing.html answers 404
    top = r.cwd / host_dir(site)
    index = (top / "index.html").read_text()
    a = (top / "docs" / "a.html").read_text()
    css = (top / "css" / "main.css").read_text()

    # Links to saved documents are relative, fragments kept, quotes kept or added.
    assert 'href="docs/a.html#part2"' in index
    assert "href='docs/b.html'" in index
    assert '<img src="img/logo.png">' in index
    assert 'href="css/main.css"' in index
    # A saved name with '?' stays as it is without -E, HTML-quoted.
    assert 'href="docs/a.html?x=1&amp;y=2"' in index
    # Not downloaded: complete URLs; already complete ones stay byte for byte.
    assert 'href="%s/missing.html"' % site.url("").rstrip("/") in index
    assert '<a href="http://127.0.0.9:9/away.html">' in index
    # <base href> emptied, refresh rewritten with its delay and fragment.
    assert '<base href="">' in index
    assert 'content="30; URL=docs/a.html#top"' in index
    # Inline CSS, in an attribute and an element.
    assert "url('img/bg.png')" in index
    assert "url(img/p.png)" in index
    # Pages in subdirectories walk up.
    assert 'href="../index.html"' in a
    assert 'src="../img/logo.png"' in a
    assert 'href="sub/c.html"' in a
    # Stylesheets: plain replacements, no quotes added, imports followed.
    assert "@import url(extra.css);" in css
    assert 'url( "../img/bg.png" )' in css
    assert (top / "css" / "extra.css").exists()
    assert "url(%s/img/none.png)" % site.url("").rstrip("/") in css

    # Every local link of every saved page names a saved file.
    for page in top.rglob("*.html"):
        rel = str(page.relative_to(top))
        for target in local_targets(rel, page.read_text()):
            assert (top / target).exists(), (rel, target)


@pytest.mark.parametrize("options", [["-E"], ["-E", "--restrict-file-names=windows"]])
def test_copies_with_other_names_still_resolve_every_local_link(tarva, site, options):
    r = tarva("-r", "-k", "-p", "-nv", *options, site.url("/index.html"))
    assert r.returncode == 8, r.stderr  # missing.html answers 404
    tops = [d for d in r.cwd.iterdir() if d.is_dir()]
    assert len(tops) == 1
    top = tops[0]
    pages = list(top.rglob("*.html"))
    assert len(pages) >= 5
    for page in pages:
        rel = str(page.relative_to(top))
        targets = local_targets(rel, page.read_text())
        for target in targets:
            assert (top / target).exists(), (options, rel, target)
    index = (top / "index.html").read_text()
    assert "docs/a.html#part2" in index


def test_backup_converted_keeps_the_download_once(tarva, site):
    r = tarva("-r", "-l", "1", "-k", "-K", "-nv", site.url("/docs/b.html"))
    assert r.returncode == 0, r.stderr
    top = r.cwd / host_dir(site)
    assert (top / "docs" / "b.html.orig").read_text() == SITE["docs/b.html"]
    assert "href='a.html#x'" in (top / "docs" / "b.html").read_text()


def test_adjusted_extensions_quote_names_and_name_backups(tarva, nginx):
    # Extensionless pages served as HTML get ".html" under -E; their
    # backups drop the added extension, and '?' in a saved name is escaped.
    n = nginx(extra_server="default_type text/html;")
    (n.root / "page").write_text('<html><a href="other">o</a> <a href="q?a=1">q</a></html>\n')
    (n.root / "other").write_text("<html>other</html>\n")
    (n.root / "q").write_text("<html>query</html>\n")  # nginx ignores the query
    r = tarva("-r", "-E", "-k", "-K", n.url("/page"))
    assert r.returncode == 0, r.stderr
    top = r.cwd / host_dir(n)
    page = (top / "page.html").read_text()
    assert 'href="other.html"' in page
    assert 'href="q%3Fa=1.html"' in page
    assert (top / "q?a=1.html").exists()
    assert (top / "page.orig").read_text() == '<html><a href="other">o</a> <a href="q?a=1">q</a></html>\n'
    assert "Converted 3 files in" in r.stderr


def test_conversion_that_cannot_be_written_leaves_the_downloaded_file(tarva, nginx):
    # Links to pages not downloaded grow into complete URLs, so the
    # converted page is larger than the download; under a file-size limit
    # between the two the rewrite fails, and the page stays as downloaded
    # instead of being cut short.
    n = nginx()
    page = "<html>" + "".join('<a href="p%d.html">%d</a>\n' % (i, i) for i in range(60)) + "</html>\n"
    (n.root / "index.html").write_text(page)
    limit = len(page) + 200

    def small_files():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    p = subprocess.run([TARVA_BIN, "-k", n.url("/index.html")], env=tarva.env, cwd=str(tarva.cwd),
                       capture_output=True, timeout=60, preexec_fn=small_files)
    err = p.stderr.decode()
    assert "Cannot convert links in index.html: File too large" in err, err
    assert (tarva.cwd / "index.html").read_text() == page
    assert [f.name for f in tarva.cwd.iterdir()] == ["index.html"]  # no leftover
