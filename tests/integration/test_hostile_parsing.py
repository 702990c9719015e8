"""What a hostile server can make of the parsers: cookie names with '*'
are names as they stand, a cookie file line holding a control byte is
refused with its line number like the Set-Cookie it could have come from,
and a Digest challenge that cannot be answered safely says why."""

import pytest

from conftest import Response


def test_star_in_a_cookie_name_is_part_of_the_name(tarva, http_server):
    http_server.route("/set", Response(headers=[
        ("Set-Cookie", "pref*=O'Brien; path=/"),
        ("Set-Cookie", "sess*a=1; path=/"),
        ("Set-Cookie", "sess*b=2; path=/")]))
    http_server.route("/check", body=b"ok")
    r = tarva("--tries=1", "-O", "-", http_server.url("/set"), http_server.url("/check"))
    assert r.returncode == 0, r.output
    sent = http_server.requests[1].header("Cookie")
    assert sorted(sent.split("; ")) == ["pref*=O'Brien", "sess*a=1", "sess*b=2"]


@pytest.mark.parametrize("byte", ["\t", "\x00"])
def test_cookie_file_line_with_a_control_byte_is_refused(tarva, http_server, tmp_path, byte):
    http_server.route("/check", body=b"ok")
    jar = tmp_path / "jar.txt"
    jar.write_bytes(("# jar\n127.0.0.1\tFALSE\t/\tFALSE\t0\tgood\tyes\n"
                     "127.0.0.1\tFALSE\t/\tFALSE\t0\tbad\tx%sX-Injected: 1\n" % byte).encode())
    r = tarva("--tries=1", "-O", "-", "--load-cookies", jar, http_server.url("/check"))
    assert r.returncode == 0, r.output
    assert http_server.requests[0].header("Cookie") == "good=yes"
    assert "line 3: TAB, CR, LF or NUL in a cookie; line skipped." in r.output


@pytest.mark.parametrize("challenge, user, what", [
    ('Digest realm="r", nonce=n"x', "u", "nonce"),
    ('Digest realm="r", nonce="n", opaque=o"x', "u", "opaque value"),
    ('Digest realm="r", nonce="n"', 'a"b', "user name"),
])
def test_digest_challenge_that_cannot_be_answered_says_why(tarva, http_server, challenge,
                                                           user, what):
    http_server.route("/d", Response(401, headers=[("WWW-Authenticate", challenge)]))
    r = tarva("--tries=1", "--user=" + user, "--password=p", http_server.url("/d"))
    assert r.returncode == 1, r.output
    assert ("Cannot answer the Digest challenge: the %s holds a double quote, CR, LF or NUL."
            % what) in r.output
    assert len(http_server.requests) == 1
