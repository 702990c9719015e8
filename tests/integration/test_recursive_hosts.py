"""Recursion across hosts: nginx on 127.0.0.2 and 127.0.0.3 (and a second
port) for -H, robots.txt once per host and port, and a start URL that
redirects to another host; host names served through one nginx used as the
proxy for -D and --exclude-domains, so no name is ever looked up."""

from recursive_fixtures import assert_each_once, make_site, saved_files

PNG = b"\x89PNG\r\n\x1a\n" + bytes(32)


def page(*links):
    return "<html><body>%s</body></html>\n" % "".join(links)


def two_hosts(nginx, tmp_path, a_extra=""):
    b = make_site(nginx, tmp_path, host="127.0.0.3")
    a = make_site(nginx, tmp_path, host="127.0.0.2", extra_server=a_extra.replace("{b}", b.base))
    return a, b


def test_span_hosts_and_robots_per_host_and_port(tarva, nginx, tmp_path):
    a, b = two_hosts(nginx, tmp_path)
    c = make_site(nginx, tmp_path, host="127.0.0.2")  # same address, another port
    a.write({"index.html": page('<a href="%s/">b</a>' % b.base, '<a href="%s/x.html">c</a>' % c.base,
                                '<a href="a2.html">a2</a>', '<img src="%s/i.png">' % b.base),
             "a2.html": page('<a href="%s/b2.html">b2</a>' % b.base)})
    b.write({"index.html": page('<a href="b2.html">b2</a>', '<a href="no/x.html">no</a>'),
             "b2.html": page('<a href="%s/">back to a</a>' % a.base), "i.png": PNG,
             "no/x.html": page(), "robots.txt": "User-agent: *\nDisallow: /no/\n"})
    c.write({"x.html": page(), "robots.txt": "User-agent: tarva\nDisallow: /\n"})

    r = tarva("-r", "-e", "robots=on", a.url("/"))
    assert r.returncode == 0, r.output
    assert a.uris() == ["/", "/robots.txt", "/a2.html"]
    assert b.uris() == []
    # Another port of the same address is the same host (its robots.txt is
    # its own, though).
    assert c.uris() == ["/robots.txt"]

    for s in (a, b, c):
        s.clear_log()
    r = tarva("-r", "-H", "-P", "h", a.url("/"))
    assert r.returncode == 0, r.output
    for s in (a, b, c):
        assert_each_once(s.uris())
        assert s.uris().count("/robots.txt") == 1
    assert set(a.uris()) == {"/", "/robots.txt", "/a2.html"}
    assert set(b.uris()) == {"/robots.txt", "/", "/i.png", "/b2.html"}
    # Everything on the second port is forbidden to us by name.
    assert c.uris() == ["/robots.txt"]
    hosts = {s: s.base.split("//")[1] for s in (a, b, c)}
    assert saved_files(r.cwd / "h") == {
        hosts[a] + "/index.html", hosts[a] + "/a2.html",
        hosts[b] + "/index.html", hosts[b] + "/b2.html", hosts[b] + "/i.png",
        hosts[b] + "/robots.txt", hosts[c] + "/robots.txt"}


def test_start_url_redirecting_to_another_host(tarva, nginx, tmp_path):
    a, b = two_hosts(nginx, tmp_path, a_extra="location = /moved { return 302 {b}/; }")
    b.write({"index.html": page('<a href="next.html">n</a>'), "next.html": page()})
    r = tarva("-r", "-nd", "-e", "robots=off", a.url("/moved"))
    assert r.returncode == 0, r.output
    # The target is fetched (under the name asked for), but not read: its
    # host is not acceptable.
    assert b.uris() == ["/"]
    assert saved_files(r.cwd) == {"moved"}

    b.clear_log()
    r = tarva("-r", "-nd", "-H", "-e", "robots=off", "-P", "h", a.url("/moved"))
    assert r.returncode == 0, r.output
    assert b.uris() == ["/", "/next.html"]
    assert a.uris() == ["/moved", "/moved"]


def test_domains_and_excluded_domains(tarva, nginx, tmp_path):
    root = tmp_path / "named"
    log = tmp_path / "named.log"
    srv = nginx(extra_http="log_format hreq '$host $request_uri $status';",
                extra_server="access_log %s hreq;\nlocation / { root %s/$host; }" % (log, root))
    proxy = {"http_proxy": srv.url("/")}

    def write(host, name, text):
        p = root / host / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)

    write("www.example.test", "index.html",
          page('<a href="http://docs.example.test/">d</a>', '<a href="http://img.example.test/i.png">i</a>',
               '<a href="http://www.other.test/">o</a>', '<a href="http://example.test.evil/">e</a>'))
    write("docs.example.test", "index.html", page('<a href="http://www.other.test/o.html">o</a>'))
    write("img.example.test", "i.png", "png")
    write("www.other.test", "index.html", page())
    write("example.test.evil", "index.html", page())

    def served():
        lines = log.read_text().splitlines() if log.exists() else []
        log.write_text("")
        got = [tuple(line.split(" ")[:2]) for line in lines]
        assert len(got) == len(set(got)), got
        return {g for g in got if g[1] != "/robots.txt"}

    start = "http://www.example.test/"
    r = tarva("-r", "-H", "-D", "example.test", "-P", "d", start, env=proxy)
    assert r.returncode == 0, r.output
    assert served() == {("www.example.test", "/"), ("docs.example.test", "/"),
                        ("img.example.test", "/i.png")}

    r = tarva("-r", "-H", "-D", "example.test", "--exclude-domains", "img.example.test",
              "-P", "x", start, env=proxy)
    assert r.returncode == 0, r.output
    assert served() == {("www.example.test", "/"), ("docs.example.test", "/")}

    # -D without -H keeps to the start host.
    r = tarva("-r", "-D", "example.test", "-P", "n", start, env=proxy)
    assert r.returncode == 0, r.output
    assert served() == {("www.example.test", "/")}
    assert saved_files(r.cwd / "n") == {"www.example.test/index.html"}
