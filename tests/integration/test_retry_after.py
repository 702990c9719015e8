"""Being told to wait: --retry-on-http-error retries the listed statuses
under --tries, and a 429 or 503 with Retry-After waits what it asks,
within --waitretry.  The waits are read from tarva's own log lines and
from the gap between the requests the scripted server saw."""

import email.utils
import time

import pytest

from conftest import Response


def stamped(server):
    """Record when each request arrived."""
    times = []
    inner = server._pick

    def pick(req):
        times.append(time.monotonic())
        return inner(req)
    server._pick = pick
    return times


@pytest.mark.parametrize("status", [429, 503, 500])
def test_listed_statuses_are_retried_until_an_answer(tarva, http_server, status):
    http_server.route("/f", Response(status), Response(status), Response(200, body=b"ok\n"))
    r = tarva("--retry-on-http-error=404,%d" % status, "--waitretry=0", "-O", "f",
              http_server.url("/f"))
    assert r.returncode == 0, r.output
    assert (r.cwd / "f").read_text() == "ok\n"
    assert len(http_server.requests) == 3
    assert r.output.count("ERROR %d" % status) == 2 and "Retrying." in r.output


def test_unlisted_statuses_and_the_default_are_not_retried(tarva, http_server):
    http_server.route("/f", Response(503), Response(200, body=b"ok\n"))
    for args in [(), ("--retry-on-http-error=429",)]:
        http_server.requests.clear()
        http_server.counters["/f"] = 0
        r = tarva(*args, "--waitretry=0", http_server.url("/f"))
        assert r.returncode == 8, r.output
        assert len(http_server.requests) == 1, args


def test_tries_bound_the_retries_and_the_status_is_a_server_error(tarva, http_server):
    http_server.route("/f", Response(503))
    r = tarva("--retry-on-http-error=503", "--tries=3", "--waitretry=0", http_server.url("/f"))
    assert r.returncode == 8, r.output
    assert len(http_server.requests) == 3
    assert r.output.rstrip().count("Giving up.") == 1


@pytest.mark.parametrize("status", [429, 503])
def test_retry_after_seconds_are_waited(tarva, http_server, status):
    times = stamped(http_server)
    http_server.route("/f", Response(status, headers=[("Retry-After", "2")]),
                      Response(200, body=b"ok\n"))
    r = tarva("--retry-on-http-error=%d" % status, "-O", "f", http_server.url("/f"))
    assert r.returncode == 0, r.output
    assert "Waiting 2 seconds before the next try, as the server asked." in r.output
    assert times[1] - times[0] >= 1.9


def test_retry_after_date_and_the_waitretry_bound(tarva, http_server):
    times = stamped(http_server)
    later = email.utils.formatdate(time.time() + 3600, usegmt=True)
    http_server.route("/f", Response(503, headers=[("Retry-After", later)]),
                      Response(200, body=b"ok\n"))
    r = tarva("--retry-on-http-error=503", "--waitretry=1", "-O", "f", http_server.url("/f"))
    assert r.returncode == 0, r.output
    # An hour asked for, one second allowed.
    assert "Waiting 1 seconds before the next try" in r.output
    assert times[1] - times[0] >= 0.9


def test_unusable_retry_after_falls_back_to_the_usual_wait(tarva, http_server):
    http_server.route("/f", Response(503, headers=[("Retry-After", "soon")]),
                      Response(200, body=b"ok\n"))
    r = tarva("--retry-on-http-error=503", "--waitretry=0", "-O", "f", http_server.url("/f"))
    assert r.returncode == 0, r.output
    assert "as the server asked" not in r.output
    # A Retry-After on another status asks nothing of us either.
    http_server.route("/g", Response(500, headers=[("Retry-After", "100")]),
                      Response(200, body=b"ok\n"))
    r = tarva("--retry-on-http-error=500", "--waitretry=0", "-O", "g", http_server.url("/g"))
    assert r.returncode == 0 and "as the server asked" not in r.output, r.output
