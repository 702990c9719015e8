"""Mirroring a real documentation tree, the HTML manual of a Debian
package (libjson-c-doc, Doxygen output), from nginx.  What should be
fetched is worked out independently with Python's own HTML parser from the
files as installed; the run must fetch exactly that, each URL once, and
write exactly the files that exist."""

import html.parser
import pathlib
import shutil
import urllib.parse

from recursive_fixtures import assert_each_once, saved_files, site  # noqa: F401

DOC = pathlib.Path("/usr/share/doc/libjson-c-dev/html")

# The link-carrying attributes the program reads (the same table as the
# link collector's).
ATTRS = {("a", "href"), ("area", "href"), ("link", "href"), ("img", "src"),
         ("script", "src"), ("frame", "src"), ("iframe", "src"), ("embed", "src"),
         ("body", "background"), ("table", "background"), ("td", "background"),
         ("th", "background"), ("input", "src"), ("object", "data"), ("video", "src"),
         ("audio", "src"), ("source", "src")}


class Links(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if (tag, name) in ATTRS and value:
                self.links.append(value.strip())


def expected_walk(root, start, rejected_suffixes):
    """BFS over the site as a recursive, same-host, no-parent run sees it:
    the URLs asked for, in no particular order."""
    base = urllib.parse.urlsplit(start)
    seen, queue = {start}, [start]
    while queue:
        u = queue.pop(0)
        path = urllib.parse.urlsplit(u).path
        local = root / path.lstrip("/")
        if local.is_dir():
            local = local / "index.html"
        if not (local.is_file() and local.suffix == ".html"):
            continue
        p = Links()
        p.feed(local.read_text(errors="replace"))
        for link in p.links:
            target = urllib.parse.urldefrag(urllib.parse.urljoin(u, link))[0]
            t = urllib.parse.urlsplit(target)
            if t.scheme != "http" or t.netloc != base.netloc:
                continue
            if not t.path.startswith(base.path):
                continue
            if t.path.endswith(rejected_suffixes):
                continue
            if target not in seen:
                seen.add(target)
                queue.append(target)
    return seen


def test_mirror_of_a_documentation_tree(tarva, site):
    assert DOC.is_dir(), "libjson-c-doc is missing (tools/setup.sh installs it)"
    tree = site.root / "doc" / "json-c"
    shutil.copytree(DOC, tree, symlinks=False, ignore_dangling_symlinks=True)
    # Style sheets are left out: what they link to is the CSS reader's
    # business, not the walk's.
    start = site.url("/doc/json-c/")
    want = expected_walk(site.root, start, (".css",))
    assert len(want) > 20

    r = tarva("-r", "-l", "inf", "-np", "-nH", "-nv", "-R", "css", start)
    uris = site.uris()
    assert_each_once(uris)
    asked = {site.url(u) for u in uris if u != "/robots.txt"}
    assert asked == want
    on_disk = {urllib.parse.urlsplit(u).path.lstrip("/") for u in want}
    on_disk = {p + "index.html" if p.endswith("/") else p for p in on_disk}
    on_disk = {p for p in on_disk if (site.root / p).is_file()}
    assert saved_files(r.cwd) == on_disk
    for p in on_disk:
        assert (r.cwd / p).read_bytes() == (site.root / p).read_bytes(), p
    missing = any(not (site.root / urllib.parse.urlsplit(u).path.lstrip("/")).exists()
                  for u in want)
    assert r.returncode == (8 if missing else 0), r.output[-3000:]
