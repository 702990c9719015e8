"""HTTP authentication against real peers: Basic with nginx (htpasswd made
by openssl), Digest with Apache's mod_auth_digest, and a scripted server
for what those do not offer (MD5-sess, qop lists, RFC 2069 answers, NTLM
checked against the published NTLMv1 example) and for credentials that
must not follow a redirection to another host."""

import base64
import hashlib
import re
import struct
import subprocess

import pytest

from auth_fixtures import apache  # noqa: F401  (fixture)
from conftest import Response


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


# ------------------------------------------------------------------ Basic

@pytest.fixture
def basic_nginx(nginx, tmp_path):
    hashed = subprocess.run(["openssl", "passwd", "-apr1", "open sesame"],
                            capture_output=True, text=True, check=True).stdout.strip()
    users = tmp_path / "htpasswd"
    users.write_text(f"aladdin:{hashed}\n")
    n = nginx(extra_server=f"""
      location /basic/ {{ auth_basic "tarva"; auth_basic_user_file {users}; }}
    """)
    (n.root / "basic").mkdir()
    (n.root / "basic" / "f.txt").write_bytes(b"behind basic\n")
    return n


def statuses(n):
    return [int(m) for m in re.findall(r'" (\d{3}) ', n.access_log())]


@pytest.mark.parametrize("how", ["options", "http-options", "url"])
def test_basic_credentials_answer_nginx(tarva, basic_nginx, how):
    url = basic_nginx.url("/basic/f.txt")
    args = {
        "options": ["--user=aladdin", "--password=open sesame"],
        "http-options": ["--http-user=aladdin", "--http-password=open sesame",
                         "--user=wrong", "--password=wrong"],
        "url": [],
    }[how]
    if how == "url":
        url = url.replace("http://", "http://aladdin:open%20sesame@")
    r = tarva("--tries=1", *args, url)
    assert r.returncode == 0, r.output
    assert (r.cwd / "f.txt").read_bytes() == b"behind basic\n"
    assert statuses(basic_nginx) == [401, 200]
    assert "open sesame" not in r.output


def test_wrong_basic_password_fails_with_status_6(tarva, basic_nginx):
    r = tarva("--tries=3", "--user=aladdin", "--password=guess", basic_nginx.url("/basic/f.txt"))
    assert r.returncode == 6
    assert "Username/Password Authentication Failed." in r.output
    # One answer to one challenge, no retries of a refused password.
    assert statuses(basic_nginx) == [401, 401]


def test_auth_no_challenge_sends_basic_at_once(tarva, basic_nginx):
    r = tarva("--auth-no-challenge", "--user=aladdin", "--password=open sesame",
              basic_nginx.url("/basic/f.txt"))
    assert r.returncode == 0, r.output
    assert statuses(basic_nginx) == [200]


def test_basic_challenged_host_gets_credentials_at_once_later(tarva, http_server):
    want = basic("u", "p")

    def handler(req):
        if req.header("Authorization") == want:
            return Response(200, body=b"ok\n")
        return Response(401, headers=[("WWW-Authenticate", 'Basic realm="r"')], body=b"no\n")
    http_server.route("/a", handler)
    http_server.route("/b", handler)
    r = tarva("--user=u", "--password=p", http_server.url("/a"), http_server.url("/b"))
    assert r.returncode == 0, r.output
    assert [q.header("Authorization") for q in http_server.requests] == [None, want, want]


def test_basic_sent_unasked_and_challenged_again_is_not_retried(tarva, http_server):
    http_server.route("/a", Response(401, headers=[("WWW-Authenticate", 'Basic realm="r"')]))
    r = tarva("--tries=1", "--auth-no-challenge", "--user=u", "--password=p",
              http_server.url("/a"))
    assert r.returncode == 6
    assert len(http_server.requests) == 1


def test_unknown_scheme_is_reported_and_negotiate_is_passed_over(tarva, http_server):
    http_server.route("/a", Response(401, headers=[("WWW-Authenticate", "Bearer realm=x")]))
    r = tarva("--tries=1", "--user=u", "--password=p", http_server.url("/a"))
    assert r.returncode == 6
    assert "Unknown authentication scheme." in r.output

    # The first scheme known is taken, whatever comes before it.
    http_server.route("/b", lambda req: Response(200, body=b"ok") if req.header(
        "Authorization") == basic("u", "p") else Response(401, headers=[
            ("WWW-Authenticate", "Negotiate"), ("WWW-Authenticate", 'Basic realm="r"')]))
    r = tarva("--tries=1", "--user=u", "--password=p", http_server.url("/b"))
    assert r.returncode == 0, r.output


# ----------------------------------------------------------------- Digest

def test_digest_answers_apache(tarva, apache):
    a = apache({"alice": "wonder land"})
    a.put("/digest/f.txt", b"behind digest\n")
    r = tarva("--user=alice", "--password=wonder land", "-O", "out", a.url("/digest/f.txt"))
    assert r.returncode == 0, r.output + a.error_log()
    assert (r.cwd / "out").read_bytes() == b"behind digest\n"

    r = tarva("--tries=1", "--user=alice", "--password=wrong", a.url("/digest/f.txt"))
    assert r.returncode == 6
    assert "Username/Password Authentication Failed." in r.output
    assert "password mismatch" in a.error_log()


def digest_server(http_server, challenge, password="secret"):
    """Checks a Digest answer with the RFC 2617 formulas."""
    def handler(req):
        auth = req.header("Authorization") or ""
        if auth.startswith("Digest "):
            f = {k: v or w for k, v, w in
                 re.findall(r'(\w+)=(?:"([^"]*)"|([^,\s]*))', auth[7:])}
            ha1 = md5(f"{f['username']}:{f['realm']}:{password}")
            if f.get("algorithm") == "MD5-sess":
                ha1 = md5(f"{ha1}:{f['nonce']}:{f['cnonce']}")
            ha2 = md5(f"{req.method}:{f['uri']}")
            if "qop" in f:
                want = md5(f"{ha1}:{f['nonce']}:{f['nc']}:{f['cnonce']}:{f['qop']}:{ha2}")
            else:
                want = md5(f"{ha1}:{f['nonce']}:{ha2}")
            if f["response"] == want and f["uri"] == req.target:
                return Response(200, body=b"digest ok\n")
        return Response(401, headers=[("WWW-Authenticate", challenge)], body=b"no\n")
    http_server.route("/d", handler)
    return http_server


@pytest.mark.parametrize("challenge, form", [
    ('Digest realm="r", nonce="abc123", qop="auth", algorithm=MD5-sess', "qop=auth"),
    # Offered by many servers; "auth" is chosen from the list.
    ('Digest realm="r", nonce="abc123", qop="auth,auth-int", opaque="op"', "qop=auth"),
    # RFC 2069: no qop, so neither nc nor cnonce.
    ('Digest realm="r", nonce="abc123"', None),
])
def test_digest_variants(tarva, http_server, challenge, form):
    srv = digest_server(http_server, challenge)
    r = tarva("--tries=1", "--user=u", "--password=secret", srv.url("/d?x=1"))
    assert r.returncode == 0, r.output
    auth = srv.requests[-1].header("Authorization")
    if form:
        assert form in auth and "nc=00000001" in auth
    else:
        assert "qop" not in auth and "cnonce" not in auth
    if "opaque" in challenge:
        assert 'opaque="op"' in auth


@pytest.mark.parametrize("challenge, message, status", [
    ('Digest realm="r", nonce="n", qop="auth-int"',
     "Unsupported quality of protection 'auth-int'.", 1),
    ('Digest realm="r", nonce="n", algorithm=SHA-512-256', "Unsupported algorithm 'SHA-512-256'.", 1),
    ('Digest nonce="n"', "Required attribute missing from Header received.", 7),
])
def test_digest_challenges_that_cannot_be_answered(tarva, http_server, challenge, message,
                                                   status):
    http_server.route("/d", Response(401, headers=[("WWW-Authenticate", challenge)]))
    r = tarva("--tries=1", "--user=u", "--password=p", http_server.url("/d"))
    assert message in r.output
    assert r.returncode == status
    assert len(http_server.requests) == 1


# ------------------------------------------------------------------- NTLM

CHALLENGE = bytes.fromhex("0123456789abcdef")
# The NTLMv1 example of the protocol's documentation: password "Password".
LM_RESPONSE = bytes.fromhex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13")
NT_RESPONSE = bytes.fromhex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94")


def type2_message():
    msg = bytearray(48)
    msg[0:8] = b"NTLMSSP\0"
    struct.pack_into("<I", msg, 8, 2)
    struct.pack_into("<I", msg, 20, 0x8201)
    msg[24:32] = CHALLENGE
    return "NTLM " + base64.b64encode(bytes(msg)).decode()


def read_type3(value):
    m = base64.b64decode(value[5:])
    assert m[:8] == b"NTLMSSP\0" and struct.unpack_from("<I", m, 8)[0] == 3

    def field(at):
        length, _, offset = struct.unpack_from("<HHI", m, at)
        return m[offset:offset + length]
    return {"lm": field(12), "nt": field(20), "domain": field(28), "user": field(36)}


def ntlm_server(http_server, second_challenge=None):
    """Answers a connection that completed the handshake; records each
    request's connection so the test can tell they shared one."""
    state = {"authorized": set(), "type3": None}

    def handler(req):
        auth = req.header("Authorization") or ""
        if auth.startswith("NTLM "):
            m = base64.b64decode(auth[5:])
            kind = struct.unpack_from("<I", m, 8)[0]
            if kind == 1:
                return Response(401, headers=[
                    ("WWW-Authenticate", second_challenge or type2_message())])
            if kind == 3:
                state["type3"] = read_type3(auth)
                t = state["type3"]
                if t["lm"] == LM_RESPONSE and t["nt"] == NT_RESPONSE:
                    state["authorized"].add(True)
                    return Response(200, body=b"ntlm ok\n")
                return Response(401, headers=[("WWW-Authenticate", "NTLM")])
        if state["authorized"]:
            return Response(200, body=b"connection already authorized\n")
        return Response(401, headers=[("WWW-Authenticate", "NTLM")])
    http_server.route("/n", handler)
    http_server.route("/m", handler)
    return state


def test_ntlm_handshake_on_one_connection(tarva, http_server):
    state = ntlm_server(http_server)
    r = tarva("--user=Domain\\User", "--password=Password", http_server.url("/n"),
              http_server.url("/m"))
    # Debian's libssl3 ships the legacy provider, so DES and MD4 are there.
    assert "NTLM authentication is not available" not in r.output
    assert r.returncode == 0, r.output
    t = state["type3"]
    assert (t["domain"], t["user"]) == (b"Domain", b"User")
    assert http_server.connections == 1
    auths = [q.header("Authorization") or "" for q in http_server.requests]
    assert [a[:5] for a in auths] == ["", "NTLM ", "NTLM ", ""]
    # The authenticated connection serves the next URL without credentials.
    assert (r.cwd / "m").read_bytes() == b"connection already authorized\n"


def test_ntlm_second_empty_challenge_fails(tarva, http_server):
    ntlm_server(http_server, second_challenge="NTLM")
    r = tarva("--tries=1", "--user=User", "--password=Password", http_server.url("/n"))
    assert r.returncode == 6
    assert "Username/Password Authentication Failed." in r.output
    assert len(http_server.requests) == 2


# ---------------------------------------- credentials stay with their host

def test_credentials_do_not_follow_a_redirection_elsewhere(tarva, http_server):
    other = http_server.new("127.0.0.2")
    other.route("/landing", lambda req: Response(401, headers=[
        ("WWW-Authenticate", 'Basic realm="other"')]) if not req.header(
            "Authorization") else Response(200, body=b"leaked\n"))
    http_server.route("/start", Response(302, headers=[("Location", other.url("/landing"))]))
    url = http_server.url("/start").replace("http://", "http://urluser:urlpass@")
    r = tarva("--tries=1", "-d", "--auth-no-challenge", "--user=u", "--password=optpass",
              "--header=Authorization: Basic aGVhZGVyOnNlY3JldA==",
              "--header=Cookie: session=headercookie", url)
    assert r.returncode == 6, r.output
    first = http_server.requests[0]
    assert first.header("Cookie") == "session=headercookie"
    for q in other.requests:
        assert q.header("Authorization") is None
        assert q.header("Cookie") is None
    for secret in ("urlpass", "optpass", "aGVhZGVyOnNlY3JldA", "headercookie",
                   base64.b64encode(b"urluser:urlpass").decode()):
        assert secret not in r.output, secret


def test_ntlm_without_legacy_ciphers_says_so_and_sends_no_answer(tarva, http_server, tmp_path):
    # OpenSSL finds its legacy provider (DES, MD4) in OPENSSL_MODULES.
    state = ntlm_server(http_server)
    r = tarva("--tries=1", "--user=User", "--password=Password", http_server.url("/n"),
              env={"OPENSSL_MODULES": str(tmp_path)})
    assert r.returncode == 6
    assert "NTLM authentication is not available" in r.output
    assert state["type3"] is None
