"""Recursive retrieval against nginx: depth and page requisites, the
accept/reject, directory, expression, no-parent and relative-link rules,
robots exclusion, deletion under --delete-after, --spider and rejection, the
quota, and runs over a tree that is already there (-nc, -N, --backups).
Every case checks the exact set of files written and the exact requests
nginx logged."""

import pytest

from recursive_fixtures import assert_each_once, make_site, saved_files, site  # noqa: F401

PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(64))


def page(*links, body=""):
    return "<html><body>%s%s</body></html>\n" % ("".join(links), body)


# index -> d1 -> d2 -> d3, each with an image; d1 holds a frame whose page
# has an image of its own.
CHAIN = {
    "index.html": page('<a href="d1.html">1</a>', '<img src="i0.png">'),
    "d1.html": page('<a href="d2.html">2</a>', '<img src="i1.png">',
                    '<iframe src="f1.html"></iframe>'),
    "f1.html": page('<img src="fi.png">', '<a href="fx.html">x</a>'),
    "fx.html": page(),
    "d2.html": page('<a href="d3.html">3</a>', '<img src="i2.png">'),
    "d3.html": page('<img src="i3.png">'),
    "i0.png": PNG, "i1.png": PNG, "i2.png": PNG, "i3.png": PNG, "fi.png": PNG,
}


@pytest.mark.parametrize("args,files", [
    (["-l", "1"], {"index.html", "d1.html", "i0.png"}),
    # Pages at depth N are fetched, not scanned; with -p their requisites
    # come too, and the requisites of a frame one level further.
    (["-l", "1", "-p"], {"index.html", "d1.html", "i0.png", "i1.png", "f1.html", "fi.png"}),
    (["-l", "2"], {"index.html", "d1.html", "i0.png", "i1.png", "f1.html", "d2.html"}),
    (["-l", "inf"], set(CHAIN)),
    (["-m"], set(CHAIN)),
    # -p alone: the page and what it needs, nothing it merely links to.
    (["-p", "--no-recursive"], {"index.html", "i0.png"}),
])
def test_depth_and_requisites(tarva, site, args, files):
    site.write(CHAIN)
    r = tarva("-r", "-nH", *args, site.url("/"))
    assert r.returncode == 0, r.output
    assert saved_files(r.cwd) == files
    uris = site.uris()
    assert_each_once(uris)
    got = {"/" if f == "index.html" else "/" + f for f in files}
    assert set(uris) == got | {"/robots.txt"}
    assert uris[0] == "/" and uris[1] == "/robots.txt"


def test_breadth_first_order(tarva, site):
    site.write({
        "index.html": page('<a href="a.html">a</a><a href="b.html">b</a>'),
        "a.html": page('<a href="a2.html">a2</a>'),
        "b.html": page('<a href="b2.html">b2</a>'),
        "a2.html": page(), "b2.html": page(),
    })
    r = tarva("-r", "-nH", "-e", "robots=off", site.url("/"))
    assert r.returncode == 0, r.output
    assert site.uris() == ["/", "/a.html", "/b.html", "/a2.html", "/b2.html"]


def test_loops_and_spellings_fetch_each_page_once(tarva, site):
    # A page linking to itself under many spellings, and two pages linking
    # to each other.
    spellings = ["self.html", "./self.html", "x/../self.html", "self.html#frag",
                 "%73elf.html", "s%65lf.html", "/self.html", "{base}/self.html",
                 "{base}/./self.html", "//%s/self.html" % "{host}"]
    site.write({
        "self.html": page(*('<a href="%s">s</a>' % s for s in spellings),
                          '<a href="other.html">o</a>'),
        "other.html": page('<a href="self.html">back</a>', '<a href="OTHER.html">case</a>'),
    })
    host = site.base.split("//", 1)[1]
    text = (site.root / "self.html").read_text().replace("{host}", host)
    (site.root / "self.html").write_text(text)
    r = tarva("-r", "-l", "inf", "-nH", "-e", "robots=off", site.url("/self.html"))
    # The differently cased name is another URL, which does not exist.
    assert r.returncode == 8, r.output
    uris = site.uris()
    assert_each_once(uris)
    assert sorted(uris) == ["/OTHER.html", "/other.html", "/self.html"]
    assert saved_files(r.cwd) == {"self.html", "other.html"}


def test_accept_list_walks_pages_and_deletes_them(tarva, site):
    site.write({
        "index.html": page('<a href="p1.html">1</a>', '<img src="a.jpg">', '<a href="t.txt">t</a>'),
        "p1.html": page('<a href="p2.html">2</a>', '<img src="b.jpg">'),
        "p2.html": page('<img src="c.jpg">'),
        "a.jpg": PNG, "b.jpg": PNG, "c.jpg": PNG, "t.txt": "text\n",
    })
    r = tarva("-r", "-l", "2", "-nH", "-A", "jpg", site.url("/index.html"))
    assert r.returncode == 0, r.output
    # At the last level an HTML page that -A does not name is not fetched.
    assert set(site.uris()) == {"/index.html", "/robots.txt", "/p1.html", "/a.jpg", "/b.jpg"}
    assert saved_files(r.cwd) == {"a.jpg", "b.jpg"}
    assert "Removing index.html since it should be rejected." in r.output
    assert "Removing p1.html since it should be rejected." in r.output


@pytest.mark.parametrize("args,files", [
    (["-R", "png"], {"index.html", "a/x.html", "a/b/y.html", "c/z.html"}),
    (["-R", "index*", "-A", "*.html,*.png"], {"a/x.html", "a/b/y.html", "c/z.html", "pic.png"}),
    (["-A", "*.PNG", "--ignore-case"], {"pic.png"}),
    (["-I", "/a"], {"index.html", "a/x.html", "a/b/y.html"}),
    (["-X", "/a/b,/c"], {"index.html", "pic.png", "a/x.html"}),
    (["-X", "*/b"], {"index.html", "pic.png", "a/x.html", "c/z.html"}),
    (["--reject-regex", "/a/"], {"index.html", "pic.png", "c/z.html"}),
    (["--accept-regex", "(^.*/$|html$)"], {"index.html", "a/x.html", "a/b/y.html", "c/z.html"}),
    (["--accept-regex", r"(/|\.html)$", "--regex-type", "pcre"],
     {"index.html", "a/x.html", "a/b/y.html", "c/z.html"}),
])
def test_name_directory_and_expression_rules(tarva, site, args, files):
    site.write({
        "index.html": page('<a href="a/x.html">x</a>', '<img src="pic.png">',
                           '<a href="c/z.html">z</a>'),
        "a/x.html": page('<a href="b/y.html">y</a>'),
        "a/b/y.html": page('<a href="../../pic.png">p</a>'),
        "c/z.html": page(),
        "pic.png": PNG,
    })
    r = tarva("-r", "-nH", "-e", "robots=off", *args, site.url("/"))
    assert r.returncode == 0, r.output
    assert saved_files(r.cwd) == files
    uris = site.uris()
    assert_each_once(uris)
    # Whatever is refused by name or directory is never requested; only
    # the start page and pages that must be read for links may be deleted.
    fetched = {u.lstrip("/") or "index.html" for u in uris}
    assert files <= fetched
    assert fetched - files <= {"index.html", "a/x.html", "a/b/y.html", "c/z.html"}


def test_no_parent_keeps_to_the_start_directory(tarva, site):
    site.write({
        "a/b/index.html": page('<a href="../x.html">up</a>', '<a href="c/d.html">down</a>',
                               '<img src="/img/x.png">', '<a href="/img/page.html">p</a>'),
        "a/b/c/d.html": page('<a href="/a/b/">start</a>'),
        "a/x.html": page(), "img/x.png": PNG, "img/page.html": page(),
    })
    r = tarva("-r", "-nH", "-np", "-e", "robots=off", site.url("/a/b/"))
    assert r.returncode == 0, r.output
    assert sorted(site.uris()) == ["/a/b/", "/a/b/c/d.html"]
    # With -p, what an accepted page needs comes from anywhere on the host.
    site.clear_log()
    r = tarva("-r", "-nH", "-np", "-p", "-e", "robots=off", "-P", "p", site.url("/a/b/"))
    assert r.returncode == 0, r.output
    assert sorted(site.uris()) == ["/a/b/", "/a/b/c/d.html", "/img/x.png"]
    assert saved_files(r.cwd / "p") == {"a/b/index.html", "a/b/c/d.html", "img/x.png"}


def test_relative_links_only(tarva, site):
    site.write({
        "index.html": page('<a href="rel.html">r</a>', '<a href="/abs.html">a</a>',
                           '<a href="{base}/full.html">f</a>'),
        "rel.html": page(), "abs.html": page(), "full.html": page(),
    })
    r = tarva("-r", "-nH", "-L", "-e", "robots=off", site.url("/"))
    assert r.returncode == 0, r.output
    assert site.uris() == ["/", "/rel.html"]


ROBOTS_SITE = {
    "index.html": page('<a href="private/secret.html">s</a>', '<a href="public.html">p</a>',
                       '<a href="nofollow.html">n</a>', '<a href="%7Euser/x.html">u</a>'),
    "public.html": page('<a href="private/secret.html">again</a>'),
    "nofollow.html": page('<a href="hidden.html">h</a>',
                          body='<meta name="robots" content="noindex, NOFOLLOW">'),
    "hidden.html": page(),
    "private/secret.html": page(),
    "~user/x.html": page(),
    "robots.txt": "User-agent: *\nDisallow: /private\nDisallow: /~user\n\n"
                  "User-agent: other\nDisallow: /\n",
}


def test_robots_txt_and_meta_tag(tarva, site):
    site.write(ROBOTS_SITE)
    r = tarva("-r", "-nH", site.url("/"))
    assert r.returncode == 0, r.output
    uris = site.uris()
    assert_each_once(uris)
    assert uris[:2] == ["/", "/robots.txt"]
    assert set(uris) == {"/", "/robots.txt", "/public.html", "/nofollow.html"}
    assert saved_files(r.cwd) == {"index.html", "robots.txt", "public.html", "nofollow.html"}


def test_robots_off_follows_everything(tarva, site):
    site.write(ROBOTS_SITE)
    r = tarva("-r", "-nH", "-e", "robots=off", site.url("/"))
    assert r.returncode == 0, r.output
    assert set(site.uris()) == {"/", "/public.html", "/nofollow.html", "/hidden.html",
                                "/private/secret.html", "/~user/x.html"}


def test_missing_robots_txt_is_asked_for_once_per_run(tarva, site):
    site.write({"index.html": page('<a href="a.html">a</a>'), "a.html": page(),
                "two.html": page('<a href="a.html">a</a><a href="b.html">b</a>'),
                "b.html": page()})
    r = tarva("-r", "-nH", site.url("/"), site.url("/two.html"))
    # A missing robots.txt neither stops anything nor counts as an error.
    assert r.returncode == 0, r.output
    uris = site.uris()
    assert uris.count("/robots.txt") == 1
    # The second tree reuses what the first one saved.
    assert_each_once(uris)
    assert set(uris) == {"/", "/robots.txt", "/a.html", "/two.html", "/b.html"}
    assert "Loading robots.txt; please ignore errors." in r.output


@pytest.mark.parametrize("mode", ["--delete-after", "--spider"])
def test_nothing_stays_under_delete_after_and_spider(tarva, site, mode):
    site.write(CHAIN)
    (site.root / "robots.txt").write_text("User-agent: *\nDisallow: /d3.html\n")
    r = tarva("-r", "-l", "inf", "-nH", mode, site.url("/"))
    assert r.returncode == 0, r.output
    assert saved_files(r.cwd) == set()
    uris = site.uris()
    assert_each_once(uris)
    pages = {"/", "/robots.txt", "/d1.html", "/d2.html", "/f1.html", "/fx.html"}
    if mode == "--spider":
        # Pages are read for their links; images are only asked about.
        assert set(uris) == pages
        assert sorted(site.uris("HEAD")) == sorted(
            ["/", "/d1.html", "/d2.html", "/f1.html", "/fx.html",
             "/i0.png", "/i1.png", "/i2.png", "/fi.png"])
        assert "Found no broken links." in r.output
    else:
        assert set(uris) == pages | {"/i0.png", "/i1.png", "/i2.png", "/fi.png"}
    assert "Removing robots.txt." in r.output
    assert "Removing d1.html." in r.output


def test_spider_reports_broken_links(tarva, site):
    site.write({"index.html": page('<a href="gone.html">g</a>', '<a href="ok.html">o</a>'),
                "ok.html": page('<img src="gone.png">')})
    r = tarva("-r", "--spider", "-e", "robots=off", site.url("/"))
    assert r.returncode == 8, r.output
    assert "Found 2 broken links." in r.output
    assert site.url("/gone.html") in r.output and site.url("/gone.png") in r.output
    assert saved_files(r.cwd) == set()


def test_quota_ends_the_walk(tarva, site):
    big = bytes(200_000)
    site.write({"index.html": page(*('<a href="f%d.bin">%d</a>' % (i, i) for i in range(5))),
                **{"f%d.bin" % i: big for i in range(5)}})
    r = tarva("-r", "-nH", "-Q", "300k", "-e", "robots=off", site.url("/"))
    assert "Download quota of 300K EXCEEDED!" in r.output
    assert site.uris() == ["/", "/f0.bin", "/f1.bin"]
    assert saved_files(r.cwd) == {"index.html", "f0.bin", "f1.bin"}


def test_runs_over_a_tree_already_there(tarva, site):
    site.write(CHAIN)
    r = tarva("-r", "-nH", "-l", "inf", site.url("/"))
    assert r.returncode == 0, r.output
    first = saved_files(r.cwd)

    # -nc: nothing is fetched again, and the saved pages still lead on.
    site.clear_log()
    r = tarva("-r", "-nH", "-l", "inf", "-nc", site.url("/"))
    assert r.returncode == 0, r.output
    assert site.requests() == [("GET", "/robots.txt", "404")]
    assert r.output.count("already there; not retrieving") == len(first)

    # -N: each file is asked about once, none is fetched, and the walk
    # still reaches every page.
    site.clear_log()
    r = tarva("-r", "-nH", "-l", "inf", "-N", site.url("/"))
    assert r.returncode == 0, r.output
    heads = site.uris("HEAD")
    assert_each_once(heads)
    assert {u.lstrip("/") or "index.html" for u in heads} == first
    assert site.uris() == ["/robots.txt"]

    # --backups: each file of the tree keeps its earlier copy.
    site.clear_log()
    r = tarva("-r", "-nH", "-l", "inf", "--backups=2", site.url("/"))
    assert r.returncode == 0, r.output
    assert saved_files(r.cwd) == first | {f + ".1" for f in first}
    assert_each_once(site.uris())


def test_input_file_urls_start_trees_that_share_what_they_saved(tarva, site, tmp_path):
    site.write({"a.html": page('<a href="shared.html">s</a>'),
                "b.html": page('<a href="shared.html">s</a>', '<a href="b2.html">2</a>'),
                "shared.html": page('<img src="i.png">'), "b2.html": page(), "i.png": PNG,
                "robots.txt": "User-agent: *\nDisallow: /b2.html\n"})
    listing = tmp_path / "list.txt"
    listing.write_text("%s\n%s\n" % (site.url("/a.html"), site.url("/b.html")))
    r = tarva("-r", "-nH", "-i", listing)
    assert r.returncode == 0, r.output
    uris = site.uris()
    assert_each_once(uris)
    assert set(uris) == {"/a.html", "/robots.txt", "/shared.html", "/i.png", "/b.html"}
    assert saved_files(r.cwd) == {"a.html", "b.html", "shared.html", "i.png", "robots.txt"}


def test_write_failure_ends_the_walk(tarva, site):
    site.write(CHAIN)
    r = tarva("-r", "-e", "robots=off", "-O", "/dev/full", site.url("/"))
    assert r.returncode == 3, r.output
    assert site.uris() == ["/"]
