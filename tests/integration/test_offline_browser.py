"""A converted copy browses offline in a real browser.

nginx serves three trees: a small fixture site (images, a stylesheet that
imports others and names a downloaded font, `url()` in a style element and a
style attribute, a script, a frameset, an iframe, a <base href>, complete
links back to the server, links with queries and fragments) and two real
documentation trees from Debian packages nobody here wrote (the Apache Ant
manual, a frameset, from ant-doc; the json-c reference, Doxygen output with
scripts and stylesheets naming images, from libjson-c-doc).  tarva copies
them with `-r -l inf -k -p`; then nginx stops, and headless Chromium, whose
every outside connection goes to a closed port, opens saved pages from disk.
Every request it makes must be for a local file and succeed, every frame
must hold a local document, and every image, stylesheet and font must be
reported loaded by the document itself.
"""

import os
import shutil
import urllib.parse

import pytest

from browser_fixtures import CHROMIUM, Browser, BrowserError

ANT = "/usr/share/doc/ant"
JSONC = "/usr/share/doc/libjson-c-dev/html"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
LOGO = ANT + "/manual/images/ant_logo_large.gif"

SITE = {
    "index.html": """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Offline copy</title>
<link rel="stylesheet" href="css/main.css">
<link rel="stylesheet" href="css/theme.css?v=3">
<style>
@import "css/print.css";
.banner { background: url(img/banner.gif) no-repeat; height: 40px }
</style>
<script src="js/app.js"></script>
</head>
<body style="background-image: url('img/bg.gif'); background-repeat: no-repeat; background-position: right top">
<h1>Offline copy</h1>
<div class="banner"></div>
<p class="mono">Text in a downloaded font.</p>
<p style="background: url(&quot;img/quoted.gif&quot;) no-repeat; height: 60px">quoted by references</p>
<img src="img/logo.gif" alt="logo" width="95" height="60">
<img src="{base}/site/img/logo.gif#top" alt="logo, complete URL" width="95" height="60">
<img src="img/icon.gif?v=2" alt="logo, with a query" width="95" height="60">
<table background="img/cell.gif"><tr><td>a cell</td></tr></table>
<p>Names a file system holds but a URL must escape:
<img src="img/a%20b.gif" alt=""> <img src="img/100%25.gif" alt=""> <img src="img/a%23b.gif" alt="">
<img src="img/caf%C3%A9.gif" alt=""> <img src="img/semi;colon.gif" alt="">
<IMG SRC=img/upper.gif ALT=""> <img src="/moved.gif" alt="redirected"></p>
<p><object data="img/object.gif" type="image/gif"></object> <input type="image" src="img/input.gif" alt="">
<video poster="img/poster.gif" width="95" height="60"></video></p>
<p><a href="pages/a.html#section-2">fragment</a>
<a href="pages/a.html?x=1&amp;y=2#top">query</a>
<a href="frames.html">frames</a>
<a href="{base}/site/pages/a.html">complete</a></p>
<iframe src="pages/embedded.html" width="300" height="120"></iframe>
<iframe src="sub/" width="300" height="120"></iframe>
</body></html>
""",
    "frames.html": """<!DOCTYPE html>
<html><head><title>Frames</title></head>
<frameset cols="30%,70%">
<frame src="pages/left.html" name="nav">
<frame src="pages/right.html#top" name="main">
</frameset></html>
""",
    "pages/a.html": """<html><head><link rel="stylesheet" href="../css/main.css"></head>
<body><h1 id="section-2">A</h1><img src="/site/img/logo.gif"><a href="../index.html">up</a></body></html>
""",
    "pages/left.html": """<html><body><img src="../img/logo.gif" width="95" height="60">
<a href="right.html" target="main">right</a></body></html>
""",
    "pages/right.html": """<html><head><base href="{base}/site/pages/">
<link rel="stylesheet" href="../css/main.css"></head>
<body><a name="top"></a><p class="mono">Resolved against a base that is gone.</p>
<img src="../img/logo.gif" width="95" height="60">
<iframe src="embedded.html"></iframe></body></html>
""",
    "pages/embedded.html": """<html><body style="background: url(../img/bg.gif)">
<img src="../img/cell.gif"><p>embedded</p></body></html>
""",
    "sub/index.html": "<html><body><img src='../img/sub.gif'> a directory's page</body></html>\n",
    "css/main.css": """@import url(fonts.css);
h1 { background: url( "/site/img/h1.gif" ) no-repeat right }
""",
    "css/fonts.css": """@font-face { font-family: "Fixture Mono"; src: url('{base}/site/fonts/mono.ttf') format("truetype") }
.mono { font-family: "Fixture Mono", monospace }
""",
    "css/print.css": "@media print { body { background: url(../img/print.gif) } }\n"
                     "td { background: url(../img/cell.gif) no-repeat; height: 120px; width: 200px }\n",
    "css/theme.css": "p { border-left: 4px solid; padding-left: 4px; background: url(../img/bg.gif) no-repeat right }\n",
    "js/app.js": "document.documentElement.dataset.ran = 'yes';\n",
}
IMAGES = ["banner", "bg", "logo", "icon", "cell", "h1", "print", "quoted", "a b", "100%", "a#b",
          "caf\u00e9", "semi;colon", "upper", "object", "input", "poster", "sub", "redirected"]

# (A style attribute's value is HTML: "&quot;" there is the stylesheet's
# quote, and the URL between two of them is what a browser loads.)

# Pages opened in each copy, by the path they were served under.
PAGES = [
    "/site/index.html",
    "/site/frames.html",
    "/ant/manual/index.html",         # a frameset of two pages
    "/ant/manual/Tasks/copy.html",
    "/json-c/index.html",
    "/json-c/json__object_8h.html",   # scripts, tab images named by CSS
]

START = ["/site/index.html", "/ant/manual/index.html", "/json-c/index.html"]


@pytest.fixture
def served(nginx):
    for path in (ANT + "/manual", JSONC, FONT, LOGO):
        assert os.path.exists(path), "%s is missing (tools/setup.sh installs it)" % path
    n = nginx(extra_server="include /etc/nginx/mime.types;"
                           "location = /moved.gif { return 301 /site/img/redirected.gif; }")
    base = n.url("").rstrip("/")
    site = n.root / "site"
    for name, text in SITE.items():
        p = site / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text.replace("{base}", base))
    (site / "img").mkdir()
    for name in IMAGES:
        shutil.copy(LOGO, site / "img" / (name + ".gif"))
    (site / "fonts").mkdir()
    shutil.copy(FONT, site / "fonts" / "mono.ttf")
    os.symlink(ANT, n.root / "ant")
    os.symlink(JSONC, n.root / "json-c")
    return n


@pytest.fixture
def browser(tmp_path):
    assert os.path.exists(CHROMIUM), "chromium is missing (tools/setup.sh installs it)"
    try:
        b = Browser(tmp_path / "chromium-profile")
    except BrowserError as e:
        pytest.fail("chromium does not start here: %s" % e)
    yield b
    b.close()


def saved_name(top, path, options):
    """The local file a served path was saved to."""
    local = top / path.lstrip("/")
    assert local.is_file(), (options, path, sorted(str(p) for p in top.iterdir()))
    return local


COPIES = {
    # Without -E a saved name keeps its '?', and the link to it is written
    # as the name stands: a browser reads what follows the '?' as a query
    # and opens the name before it, which does not exist.  Those loads, and
    # only those, fail.
    "plain": [],
    "adjusted": ["-E"],
    "windows": ["-E", "--restrict-file-names=windows"],
}


@pytest.mark.parametrize("copy", sorted(COPIES))
def test_converted_copy_loads_completely_from_disk(tarva, served, browser, tmp_path, copy):
    options = COPIES[copy]
    r = tarva("-r", "-l", "inf", "-k", "-p", "-np", "-nv", *options,
              *[served.url(p) for p in START], timeout=120)
    assert r.returncode in (0, 8), r.stderr[-3000:]
    fetched = served.access_log().count("\n")
    served.stop()

    tops = [d for d in r.cwd.iterdir() if d.is_dir()]
    assert len(tops) == 1, tops
    top = tops[0]
    assert sum(1 for _ in top.rglob("*")) > 250, "the copy is incomplete: %d requests" % fetched

    def short(lines):
        return "\n".join(line.replace(top.as_uri(), "") for line in lines)

    loaded = 0
    for path in PAGES:
        page = saved_name(top, path, options)
        visit = browser.open(page.as_uri())
        failures = visit.failures()
        if copy == "plain":
            failures = [f for f in failures if "?" not in f]
        assert not failures, "%s %s:\n%s" % (copy, path, short(failures))
        network = [u for u in visit.urls() if not u.startswith(("file:", "data:"))]
        assert not network, "%s %s:\n%s" % (copy, path, short(network))
        loaded += len(visit.requests)

        if path == "/site/index.html":
            reports = {urllib.parse.unquote(rep["url"]).replace(urllib.parse.unquote(top.as_uri()) + "/", ""): rep
                       for rep in visit.reports}
            assert reports["site/index.html"]["ran"] == "yes", "the script did not run"
            assert reports["site/index.html"]["fonts"] >= 1, "the downloaded font was not used"
            assert set(reports) == {"site/index.html", "site/pages/embedded.html",
                                    "site/sub/index.html"}, reports
            assert len(visit.frames) == 3, visit.frames
            names = {os.path.basename(urllib.parse.unquote(urllib.parse.urlsplit(u).path))
                     for u in visit.urls()}
            # Everything the page names came from disk: images of the
            # attribute, the element, the imported sheets, the font.
            for want in ("main.css", "fonts.css", "print.css", "mono.ttf", "app.js",
                         "bg.gif", "banner.gif", "h1.gif", "cell.gif", "logo.gif", "quoted.gif",
                         "a b.gif", "100%.gif", "a#b.gif", "caf\u00e9.gif", "semi;colon.gif",
                         "upper.gif", "moved.gif", "object.gif", "input.gif", "poster.gif",
                         "embedded.html", "index.html", "sub.gif"):
                assert want in names, (copy, want, sorted(names))
            if copy == "plain":
                queried = [u for u in visit.urls() if "?" in u]
                assert len(queried) == 2, queried  # the stylesheet and the image
            else:
                assert any(n.startswith("theme.css") for n in names), sorted(names)
                assert any(n.startswith("icon.gif") for n in names), sorted(names)
                shot = tmp_path / ("offline-%s.png" % copy)
                browser.screenshot(shot)
                assert shot.stat().st_size > 1000
                print("screenshot of the offline copy:", shot)
        if path == "/site/frames.html" or path == "/ant/manual/index.html":
            assert len(visit.frames) == 3 + (path == "/site/frames.html"), visit.frames
    assert loaded > 60

    # The watch over the network sees an attempt when there is one: the
    # page as served, now that nginx has stopped.
    visit = browser.open(served.url("/site/index.html"))
    assert visit.failures() and any(u.startswith("http:") for u in visit.urls())
