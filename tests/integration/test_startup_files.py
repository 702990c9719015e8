"""Startup files and .netrc through real files in a temporary HOME: which
files are read and in which order, how errors in them end the run, tilde
expansion, passwords kept out of debug output, and .netrc credentials
reaching a real server."""

import base64

import pytest

from conftest import Response


def write(path, text):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text)
    return path


def echo_server(http_server):
    """Every path answers 200 with a small body; requests are recorded."""
    http_server.route("/f.txt", Response(200, body=b"data\n"))
    return http_server


def auth_server(http_server, path="/secret.txt"):
    """Basic authentication: 401 with a challenge until credentials come."""
    def handler(req):
        if req.header("Authorization"):
            return Response(200, body=b"ok\n")
        return Response(401, headers=[("WWW-Authenticate", 'Basic realm="r"')],
                        body=b"no\n")
    http_server.route(path, handler)
    return http_server


@pytest.fixture
def auth_server_ready(http_server):
    """A server asking for Basic credentials on /secret.txt."""
    return auth_server(http_server)


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


# ------------------------------------------------------------ which files

def test_system_then_user_file_then_command_line(tarva, http_server, tmp_path):
    srv = echo_server(http_server)
    system = write(tmp_path / "sys.rc", "header = X-Sys: 1\nuseragent = FromSystem\n"
                   "tries = 1\n")
    write(tarva.home / ".tarvarc", "useragent = FromUser\nheader = X-User: 2\n")
    r = tarva(srv.url("/f.txt"), env={"SYSTEM_TARVARC": str(system)})
    assert r.returncode == 0, r.stderr
    req = srv.requests[-1]
    assert req.header("User-Agent") == "FromUser"
    assert req.header("X-Sys") == "1" and req.header("X-User") == "2"

    # The command line comes last and wins; lists keep accumulating.
    r = tarva("-U", "FromCmd", "--header", "X-Cmd: 3", srv.url("/f.txt"),
              env={"SYSTEM_TARVARC": str(system)})
    assert r.returncode == 0, r.stderr
    req = srv.requests[-1]
    assert req.header("User-Agent") == "FromCmd"
    assert [req.header(h) for h in ("X-Sys", "X-User", "X-Cmd")] == ["1", "2", "3"]


@pytest.mark.parametrize("tarvarc, expected", [
    (None, "FromHome"),        # unset: ~/.tarvarc
    ("", "FromHome"),          # empty: ~/.tarvarc
    ("other.rc", "FromOther"),  # set: that file instead of ~/.tarvarc
])
def test_tarvarc_variable_chooses_the_user_file(tarva, http_server, tmp_path,
                                                tarvarc, expected):
    srv = echo_server(http_server)
    write(tarva.home / ".tarvarc", "useragent = FromHome\n")
    other = write(tmp_path / "other.rc", "useragent = FromOther\n")
    env = {"TARVARC": str(other) if tarvarc == "other.rc" else tarvarc}
    r = tarva(srv.url("/f.txt"), env=env)
    assert r.returncode == 0, r.stderr
    assert srv.requests[-1].header("User-Agent") == expected


def test_tarvarc_naming_a_missing_file_stops_before_anything(tarva, http_server,
                                                            tmp_path):
    srv = echo_server(http_server)
    missing = tmp_path / "missing.rc"
    r = tarva(srv.url("/f.txt"), env={"TARVARC": str(missing)})
    assert r.returncode == 1
    assert r.stderr == f"tarva: TARVARC points to {missing}, which doesn't exist.\n"
    assert srv.requests == []


def test_config_option_replaces_both_files_and_no_config_reads_none(
        tarva, http_server, tmp_path):
    srv = echo_server(http_server)
    system = write(tmp_path / "sys.rc", "header = X-Sys: 1\n")
    write(tarva.home / ".tarvarc", "useragent = FromHome\n")
    chosen = write(tmp_path / "chosen.rc", "header = X-Chosen: 1\n")
    env = {"SYSTEM_TARVARC": str(system)}

    r = tarva("--config", str(chosen), srv.url("/f.txt"), env=env)
    assert r.returncode == 0, r.stderr
    req = srv.requests[-1]
    assert req.header("X-Chosen") == "1"
    assert req.header("X-Sys") is None
    assert req.header("User-Agent") != "FromHome"

    r = tarva("--no-config", srv.url("/f.txt"), env=env)
    assert r.returncode == 0, r.stderr
    req = srv.requests[-1]
    assert req.header("X-Sys") is None and req.header("User-Agent") != "FromHome"

    # An unreadable --config file is reported and the run goes on without it.
    r = tarva("--config", str(tmp_path / "nope.rc"), srv.url("/f.txt"), env=env)
    assert r.returncode == 0, r.stderr
    assert f"tarva: Cannot read {tmp_path / 'nope.rc'} (No such file or directory).\n" in r.stderr
    assert srv.requests[-1].header("X-Sys") is None


# ------------------------------------------------------------ errors

def test_bad_lines_in_user_file_are_all_reported_then_status_2(tarva, http_server):
    srv = echo_server(http_server)
    rc = write(tarva.home / ".tarvarc",
               "debug = on\n"
               "tries 3\n"
               "frob-nicate = 1\n"
               "# tries = 9\n"
               "limitrate = fast\n"
               "Num_Tries = 4\n")
    r = tarva(srv.url("/f.txt"))
    assert r.returncode == 2
    assert srv.requests == []
    lines = [l for l in r.stderr.splitlines() if not l.startswith("Setting ")]
    assert lines == [
        f"tarva: Syntax error in {rc} at line 2.",
        f"tarva: Unknown command 'frob-nicate' in {rc} at line 3.",
        "tarva: limitrate: Invalid byte value 'fast'",
        f"tarva: Error in {rc} at line 5.",
    ]
    # Lines after the bad ones were still applied.
    assert "Setting Num_Tries (numtries) to 4" in r.stderr


def test_bad_system_file_ends_the_run(tarva, http_server, tmp_path):
    srv = echo_server(http_server)
    system = write(tmp_path / "sys.rc", "tries = many\n")
    write(tarva.home / ".tarvarc", "tries = 2\n")
    r = tarva(srv.url("/f.txt"), env={"SYSTEM_TARVARC": str(system)})
    assert r.returncode == 2
    assert r.stderr == (
        "tarva: tries: Invalid number 'many'.\n"
        f"tarva: Error in {system} at line 1.\n"
        "Parsing system tarvarc file (env SYSTEM_TARVARC) failed.  Please check\n"
        f"'{system}',\nor specify a different file using --config.\n")
    assert srv.requests == []


def test_a_missing_system_file_is_passed_over(tarva, http_server, tmp_path):
    srv = echo_server(http_server)
    write(tarva.home / ".tarvarc", "useragent = FromHome\n")
    r = tarva(srv.url("/f.txt"), env={"SYSTEM_TARVARC": str(tmp_path / "none")})
    assert r.returncode == 0, r.stderr
    assert srv.requests[-1].header("User-Agent") == "FromHome"


def test_bad_config_file_exits_naming_it(tarva, http_server, tmp_path):
    srv = echo_server(http_server)
    chosen = write(tmp_path / "chosen.rc", "nosuch = 1\n")
    r = tarva("--config", str(chosen), srv.url("/f.txt"))
    assert r.returncode == 2
    assert r.stderr == (f"tarva: Unknown command 'nosuch' in {chosen} at line 1.\n"
                        f"Exiting due to error in {chosen}\n")
    assert srv.requests == []


# ------------------------------------------------------------ values

def test_tilde_expands_in_startup_files_only(tarva, http_server):
    srv = echo_server(http_server)
    write(tarva.home / ".tarvarc", "dirprefix = ~/downloads/\n")
    r = tarva("-nH", srv.url("/f.txt"))
    assert r.returncode == 0, r.stderr
    assert (tarva.home / "downloads" / "f.txt").read_bytes() == b"data\n"

    # With -e the value is taken as written: a directory named "~".
    r = tarva("-e", "dirprefix=~/dl", srv.url("/f.txt"))
    assert r.returncode == 0, r.stderr
    assert (r.cwd / "~" / "dl" / "f.txt").read_bytes() == b"data\n"


def test_passwords_never_reach_debug_output(tarva, http_server):
    srv = echo_server(http_server)
    write(tarva.home / ".tarvarc",
          "debug = on\npassword = rcSecret1\nhttp-passwd = rcSecret2\n")
    r = tarva("--ftp-password=cmdSecret3", "-e", "proxy_password=cmdSecret4",
              "--tries=1", srv.url("/f.txt"))
    assert r.returncode == 0, r.stderr
    for secret in ("rcSecret1", "rcSecret2", "cmdSecret3", "cmdSecret4"):
        assert secret not in r.stderr
    assert "Setting password (password) to *****\n" in r.stderr
    assert "Setting --ftp-password (ftppassword) to *****\n" in r.stderr
    assert "Setting --tries (tries) to 1\n" in r.stderr


# ------------------------------------------------------------ .netrc

def test_netrc_supplies_http_credentials_for_its_host(tarva, auth_server_ready):
    srv = auth_server_ready
    write(tarva.home / ".netrc",
          "machine elsewhere login no password no\n"
          "machine 127.0.0.1\n  login \"x y\"\n  password \"p\\\"w\"\n"
          "macdef init\nmachine 127.0.0.1 login evil password evil\n\n")
    r = tarva(srv.url("/secret.txt"))
    assert r.returncode == 0, r.stderr
    assert srv.requests[-1].header("Authorization") == basic("x y", 'p"w')


@pytest.mark.parametrize("netrc, args, url_user, expect_auth", [
    # HTTP never takes the default entry.
    ("machine other login x password y\ndefault login anonymous password z\n",
     [], "", None),
    # Turned off.
    ("machine 127.0.0.1 login x password y\n", ["-e", "netrc=off"], "", None),
    # The URL's own user differs from the entry's: no password from .netrc.
    ("machine 127.0.0.1 login w password y\n", [], "x@", None),
    # Same user: the entry's password is used.
    ("machine 127.0.0.1 login x password y\n", [], "x@", basic("x", "y")),
    # An entry without a login is no entry.
    ("machine 127.0.0.1 password y\n", [], "", None),
])
def test_netrc_lookup_rules(tarva, auth_server_ready, netrc, args, url_user,
                            expect_auth):
    srv = auth_server_ready
    write(tarva.home / ".netrc", netrc)
    url = srv.url("/secret.txt").replace("http://", "http://" + url_user)
    r = tarva("--tries=1", *args, url)
    auths = [q.header("Authorization") for q in srv.requests]
    if expect_auth is None:
        assert all(a is None for a in auths), auths
        assert r.returncode == 6, r.stderr
    else:
        assert auths[-1] == expect_auth
        assert r.returncode == 0, r.stderr


def test_netrc_is_read_from_home_and_its_warnings_do_not_stop_the_run(
        tarva, http_server):
    srv = echo_server(http_server)
    netrc = write(tarva.home / ".netrc",
                  "login early\nmachine 127.0.0.1 frob login x password y\n")
    r = tarva(srv.url("/f.txt"))
    assert r.returncode == 0, r.stderr
    assert (f"tarva: {netrc}:1: warning: 'login' token appears before any "
            "machine name\n") in r.stderr
    assert f'tarva: {netrc}:2: unknown token "frob"\n' in r.stderr
    # Read once per run, however many requests look it up.
    r = tarva(srv.url("/f.txt"), srv.url("/f.txt"))
    assert r.stderr.count("unknown token") == 1
    # Not read at all when turned off.
    r = tarva("-e", "netrc=off", srv.url("/f.txt"))
    assert "unknown token" not in r.stderr
