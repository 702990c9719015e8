"""Links of real pages, collected by tarva and by a browser engine.

The pages come from a Debian documentation package nobody here wrote (the
Apache Ant manual and API reference, `ant-doc`: a frameset, images,
stylesheets, scripts, relative links up and down the tree).  nginx serves
them on loopback; headless Chromium loads each page inside a same-origin
wrapper page whose script lists the resolved URLs of the page's links,
images, scripts, `<link>` elements and frames; tarva fetches the page as an
input URL and logs every link it collects (`-d`), with a one-byte quota so
that it stops before fetching any of them.

Every difference between the two sets must be explained by a rule of the
table below; an unexplained one fails the test.  Then a few of the pages
are retrieved with their links, as `-i URL` and as `-i FILE -F --base`, and
the requests are checked against the links Python's HTML parser finds.
"""

import html
from html.parser import HTMLParser
import os
import re
import shutil
import subprocess
import urllib.parse

import pytest

DOC = "/usr/share/doc/ant"
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"

PAGES = [
    "/manual/index.html",                      # a frameset
    "/manual/cover.html",                      # image, stylesheet, outside links
    "/manual/toc.html",                        # a frame's page of relative links
    "/manual/Tasks/copy.html",                 # links up the tree ("../Types/...")
    "/api/index.html",                         # generated: scripts, stylesheets
    "/api/org/apache/tools/ant/Project.html",  # deep, hundreds of in-page links
]

WRAPPER = """<!DOCTYPE html><html><body><pre id="out"></pre><script>
const out = document.getElementById("out");
const f = document.createElement("iframe");
f.onload = () => {
  const d = f.contentDocument, lines = [];
  const add = (u) => { if (u) lines.push(u); };
  for (const a of d.links) add(a.href);
  for (const i of d.images) add(i.src);
  for (const s of d.scripts) add(s.src);
  for (const l of d.querySelectorAll("link[href]")) add(l.href);
  for (const e of d.querySelectorAll("frame[src], iframe[src]")) add(e.src);
  out.textContent = "BEGIN\\n" + lines.join("\\n") + "\\nEND";
};
f.src = new URLSearchParams(location.search).get("page");
document.body.appendChild(f);
</script></body></html>
"""


def defrag(u):
    return urllib.parse.urldefrag(u)[0]


# Why a URL may stand on one side only.  Each rule: the side it explains,
# a test on (url, the other side's set, the page's markup), and the reason.
RULES = [
    ("browser", "fragment",
     lambda u, other, markup: "#" in u and defrag(u) in other,
     "the text of a parsed URL never holds its fragment (it is never sent), "
     "so tarva lists the link without it"),
    ("tarva", "fragment",
     lambda u, other, markup: any(defrag(b) == u for b in other),
     "the same link as the browser's, without its fragment"),
    ("browser", "script-inserted",
     lambda u, other, markup: os.path.basename(urllib.parse.urlsplit(u).path) not in markup,
     "not in the markup at all: inserted by the page's own JavaScript at run "
     "time, and the scanner reads markup only"),
    ("browser", "unsupported scheme",
     lambda u, other, markup: urllib.parse.urlsplit(u).scheme not in ("http", "https", "ftp"),
     "a link whose scheme tarva does not support does not parse and is dropped"),
]


def browser_links(site, page, tmp_path):
    args = [CHROMIUM, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=%s" % (tmp_path / ("chromium-profile-%d" % PAGES.index(page))),
            # Outside links stay unreachable: names do not resolve, and
            # anything else goes to a closed loopback port.
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            "--proxy-server=127.0.0.1:9",
            "--virtual-time-budget=5000", "--dump-dom",
            site.url("/wrap.html?page=" + urllib.parse.quote(page))]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    out = subprocess.run(args, capture_output=True, text=True, timeout=60,
                         stdin=subprocess.DEVNULL).stdout
    m = re.search(r"BEGIN\n(.*?)\nEND", out, re.S)
    assert m, "the wrapper page did not report: " + out[-2000:]
    return {html.unescape(line) for line in m.group(1).splitlines() if line}


def tarva_links(tarva, site, page):
    r = tarva("-d", "-Q1", "-e", "use_proxy=on", "-e", "http_proxy=http://127.0.0.1:9/",
              "-e", "https_proxy=http://127.0.0.1:9/", "-e", "no_proxy=127.0.0.1",
              "-i", site.url(page), env={"LC_ALL": "C"})
    assert "Download quota of 1 EXCEEDED!" in r.output, r.output[-3000:]
    return set(re.findall(r"^appending '(.*)' to urlpos\.$", r.output, re.M))


@pytest.fixture
def site(nginx):
    assert os.path.isdir(DOC + "/manual") and os.path.isdir(DOC + "/api"), \
        "the ant-doc package is missing (tools/setup.sh installs it)"
    n = nginx()
    os.symlink(DOC + "/manual", n.root / "manual")
    os.symlink(DOC + "/api", n.root / "api")
    (n.root / "wrap.html").write_text(WRAPPER)
    return n


@pytest.mark.parametrize("page", PAGES)
def test_links_match_a_browser(tarva, site, page, tmp_path):
    assert os.path.exists(CHROMIUM), "chromium is missing (tools/setup.sh installs it)"
    markup = open(DOC + page, encoding="utf-8", errors="replace").read()
    seen_by_browser = browser_links(site, page, tmp_path)
    seen_by_tarva = tarva_links(tarva, site, page)
    assert seen_by_tarva, "tarva found no links"
    unexplained = []
    for side, mine, other in (("browser", seen_by_browser, seen_by_tarva),
                              ("tarva", seen_by_tarva, seen_by_browser)):
        for u in sorted(mine - other):
            if not any(s == side and test(u, other, markup) for s, _, test, _ in RULES):
                unexplained.append("%s only: %s" % (side, u))
    assert not unexplained, "\n".join(unexplained)
    # Most of what the browser resolves, tarva resolves the same way.
    common = {defrag(u) for u in seen_by_browser} & seen_by_tarva
    assert len(common) >= 0.8 * len({defrag(u) for u in seen_by_browser}) - 10


class _Links(HTMLParser):
    """Python's own HTML parser, as a second opinion on which URLs a page
    names in the attributes tarva follows for these tags."""

    WANTED = {("a", "href"), ("link", "href"), ("img", "src"), ("script", "src"),
              ("frame", "src"), ("iframe", "src")}

    def __init__(self):
        super().__init__()
        self.urls = []

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if (tag, name) in self.WANTED and value is not None:
                self.urls.append(value.strip())


def requested(site):
    paths = [line.split('"')[1].split(" ")[1] for line in site.access_log().splitlines()]
    return [p for p in paths if p.startswith(("/manual/", "/api/"))]


# Outside links must never be fetched: anything not on loopback goes to a
# closed loopback port.
NO_OUTSIDE = ["-e", "use_proxy=on", "-e", "http_proxy=http://127.0.0.1:9/",
              "-e", "https_proxy=http://127.0.0.1:9/", "-e", "no_proxy=127.0.0.1", "--tries=1"]


@pytest.mark.parametrize("page", ["/manual/index.html", "/manual/toc.html",
                                  "/manual/Tasks/copy.html"])
def test_real_pages_are_retrieved(tarva, site, page):
    """`-i URL` and `-i FILE -F --base` fetch the links of a real page, in
    document order, as Python's parser reads them."""
    markup = open(DOC + page, encoding="utf-8").read()
    parser = _Links()
    parser.feed(markup)
    want = []
    for u in parser.urls:
        full = defrag(urllib.parse.urljoin(site.url(page), u))
        if full.startswith(site.url("/")):
            want.append(urllib.parse.urlsplit(full).path)

    r = tarva("-nv", "--delete-after", *NO_OUTSIDE, "-i", site.url(page))
    assert requested(site) == [page] + want, r.output

    (tarva.cwd / "local.html").write_text(markup)
    before = len(requested(site))
    r = tarva("-nv", "--delete-after", *NO_OUTSIDE, "-F", "-B", site.url(page),
              "-i", "local.html")
    assert requested(site)[before:] == want, r.output
