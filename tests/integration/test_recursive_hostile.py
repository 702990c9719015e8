"""Recursion over hostile sites: redirection cycles, a robots.txt of 10 MB
and one of binary garbage, a page with 100,000 links.  Each run ends,
fetches each resource once (a redirection cycle once per chain), and keeps
the files it saved."""

import random

from recursive_fixtures import assert_each_once, make_site, saved_files, site  # noqa: F401


def page(*links):
    return "<html><body>%s</body></html>\n" % "".join(links)


def test_redirection_cycles_end(tarva, nginx, tmp_path):
    s = make_site(nginx, tmp_path, extra_server=(
        "location = /r1 { return 302 /r2; }\n"
        "location = /r2 { return 301 $scheme://$http_host/r1; }\n"
        "location = /self { return 302 /self; }\n"))
    s.write({"index.html": page('<a href="r1">1</a>', '<a href="self">s</a>',
                                '<a href="ok.html">ok</a>'),
             "ok.html": page('<a href="r1">again</a>', '<a href="self">again</a>')})
    r = tarva("-r", "-nH", "--max-redirect=3", "-e", "robots=off", s.url("/"))
    assert r.returncode == 8, r.output
    assert r.output.count("3 redirections exceeded.") == 2
    uris = s.uris()
    # One chain each, of four requests; nothing else twice.
    assert uris.count("/self") == 4
    assert uris.count("/r1") + uris.count("/r2") == 4
    assert_each_once([u for u in uris if u not in ("/r1", "/r2", "/self")])
    assert saved_files(r.cwd) == {"index.html", "ok.html"}


def robots_site(site, robots):
    site.write({"index.html": page('<a href="ok.html">ok</a>', '<a href="blocked/x.html">b</a>'),
                "ok.html": page('<a href="blocked/y.html">b</a>'),
                "blocked/x.html": page(), "blocked/y.html": page()})
    (site.root / "robots.txt").write_bytes(robots)


def test_huge_robots_txt(tarva, site):
    rules = b"".join(b"Disallow: /p%d\n" % i for i in range(700_000))
    robots = b"User-agent: *\n" + rules + b"Disallow: /blocked\n"
    assert len(robots) > 10_000_000
    robots_site(site, robots)
    r = tarva("-r", "-nH", site.url("/"))
    assert r.returncode == 0, r.output
    assert site.uris() == ["/", "/robots.txt", "/ok.html"]
    assert saved_files(r.cwd) == {"index.html", "ok.html", "robots.txt"}


def test_robots_txt_of_binary_garbage(tarva, site):
    rnd = random.Random(13)
    garbage = bytes(rnd.getrandbits(8) for _ in range(300_000))
    robots = garbage + b"\nUser-agent: *\nDisallow: /blocked\n" + garbage[:1000]
    robots_site(site, robots)
    r = tarva("-r", "-nH", site.url("/"))
    assert r.returncode == 0, r.output
    uris = site.uris()
    assert_each_once(uris)
    assert "/ok.html" in uris
    # Whatever the garbage says, the run ends and the rule on its own line
    # holds (unless the garbage itself opened a record for another agent,
    # which this seed does not).
    assert not any(u.startswith("/blocked") for u in uris)


def test_page_with_100000_links(tarva, site):
    # 50 pages, each linked 1,000 times under other fragments, and 50,000
    # links to distinct other hosts that are never contacted.
    links = []
    for k in range(1000):
        for i in range(50):
            links.append('<a href="p%d.html#f%d">x</a>' % (i, k))
    links += ['<a href="http://h%d.invalid/">h</a>' % k for k in range(50_000)]
    random.Random(7).shuffle(links)
    files = {"index.html": page(*links)}
    files.update({"p%d.html" % i: page('<a href="index.html">back</a>') for i in range(50)})
    site.write(files)
    r = tarva("-r", "-nH", "-nv", "-e", "robots=off", site.url("/index.html"))
    assert r.returncode == 0, r.output[-2000:]
    uris = site.uris()
    assert_each_once(uris)
    assert set(uris) == {"/" + f for f in files}
    assert saved_files(r.cwd) == set(files)
