"""The user's credentials belong to the origin the user named: scheme, host
and port together.  A hostile server that redirects to another port of the
same host, to another scheme, or to an FTP server must get none of them:
not --user/--password (in an HTTP answer or an FTP login), not credential
--header lines, not the preemptive Basic of --auth-no-challenge."""

import base64

import pytest

from conftest import Response
from ftp_fixtures import pyftpd  # noqa: F401  (fixture)
from tls_fixtures import tls_pki  # noqa: F401  (fixture)

SECRETS = ("S3cret", "aGVhZGVyOnNlY3JldA", "headercookie",
           base64.b64encode(b"alice:S3cret").decode())


def challenging(challenge):
    """A route that asks for credentials and reports any it is given."""
    def answer(req):
        if req.header("Authorization"):
            return Response(200, body=b"leaked\n")
        return Response(401, headers=[("WWW-Authenticate", challenge)])
    return answer


@pytest.mark.parametrize("challenge", [
    'Basic realm="other"',
    'Digest realm="other", nonce="n0nce", qop="auth"',
])
@pytest.mark.parametrize("extra", [[], ["--auth-no-challenge"]])
def test_redirection_to_another_port_of_the_same_host_carries_nothing(
        tarva, http_server, challenge, extra):
    other = http_server.new("127.0.0.1")
    other.route("/landing", challenging(challenge))
    http_server.route("/start", Response(302, headers=[("Location", other.url("/landing"))]))
    r = tarva("--tries=1", "-d", *extra, "--user=alice", "--password=S3cret",
              "--header=Authorization: Basic aGVhZGVyOnNlY3JldA==",
              "--header=Cookie: session=headercookie", http_server.url("/start"))
    assert r.returncode == 6, r.output
    assert http_server.requests[0].header("Cookie") == "session=headercookie"
    assert other.requests, "the redirection was not followed"
    for q in other.requests:
        assert q.header("Authorization") is None
        assert q.header("Cookie") is None
    assert not (r.cwd / "landing").exists()


def test_basic_challenge_is_remembered_for_its_port_only(tarva, http_server):
    # Both URLs are the user's, so both get the credentials, but only the
    # server that asked for Basic gets them before its own challenge.
    other = http_server.new("127.0.0.1")
    for s in (http_server, other):
        s.route("/f", challenging('Basic realm="r"'))
    r = tarva("--tries=1", "--user=alice", "--password=S3cret",
              http_server.url("/f"), http_server.url("/f") + "?again", other.url("/f"))
    assert r.returncode == 0, r.output
    sent = [q.header("Authorization") is not None for q in http_server.requests]
    assert sent == [False, True, True]
    assert [q.header("Authorization") is not None for q in other.requests] == [False, True]


@pytest.mark.parametrize("ftp_host", ["127.0.0.1", "127.0.0.2"])
def test_redirection_to_ftp_logs_in_anonymously(tarva, http_server, pyftpd, ftp_host):
    srv = pyftpd(host=ftp_host)
    (srv.root / "f").write_bytes(b"public file\n")
    http_server.route("/start", Response(302, headers=[("Location", srv.url("/f"))]))
    r = tarva("--tries=1", "--user=alice", "--password=S3cret", http_server.url("/start"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f").read_bytes() == b"public file\n"
    assert "USER anonymous" in srv.commands
    assert not any("alice" in c or "S3cret" in c for c in srv.commands), srv.commands


def test_ftp_url_the_user_named_gets_the_option_credentials(tarva, pyftpd):
    srv = pyftpd()
    (srv.root / "f").write_bytes(b"private file\n")
    r = tarva("--tries=1", "--user=u", "--password=pw", srv.url("/f"))
    assert r.returncode == 0, r.output
    assert "USER u" in srv.commands and "PASS pw" in srv.commands


def test_redirection_from_https_down_to_http_carries_nothing(tarva, http_server, nginx, tls_pki):
    http_server.route("/landing", challenging('Digest realm="r", nonce="n0nce", qop="auth"'))
    site = nginx(cert=tls_pki.cert("localhost"), key=tls_pki.key("localhost"),
                 extra_server="location = /start { return 302 %s; }"
                 % http_server.url("/landing").replace("127.0.0.1", "localhost"))
    r = tarva("--tries=1", "--ca-certificate=%s" % tls_pki.ca, "--auth-no-challenge",
              "--user=alice", "--password=S3cret",
              "--header=Authorization: Basic aGVhZGVyOnNlY3JldA==",
              "--header=Cookie: session=headercookie", site.url("/start", host="localhost"))
    assert r.returncode == 6, r.output
    assert http_server.requests, "the redirection was not followed"
    for q in http_server.requests:
        assert q.header("Authorization") is None
        assert q.header("Cookie") is None
