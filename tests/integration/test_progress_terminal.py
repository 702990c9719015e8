"""The progress gauge as the user sees it: the bar redrawn in place on a
terminal, its layout following the terminal width, and the dot gauge
wherever a bar would garble the output."""

import re
import signal

import pytest

from conftest import Response
from log_fixtures import GatedBody, PtyRun


def bar_images(out, name):
    """The bar images drawn for `name`: the text after 'Saving to' split at
    carriage returns, up to the line end that closes the gauge."""
    start = out.index(b"Saving to: '%s'\n\n" % name.encode()) + len(name) + 15
    end = out.index(b"\n", start)
    segment = out[start:end]
    assert segment.startswith(b"\r"), segment
    return segment.split(b"\r")[1:]


def percent(image):
    m = re.search(rb"(\d+)%\[", image)
    return int(m.group(1)) if m else None


def test_bar_redraws_in_place(tarva, http_server):
    # 2 s of data in small pieces: the bar is redrawn several times.
    body = GatedBody([40000], pace=0.1, pieces=20)
    http_server.route("/file.bin", body.response())
    run = PtyRun(tarva, [http_server.url("/file.bin")], cols=80)
    code = run.finish()
    out = run.output
    assert code == 0, out
    images = bar_images(out, "file.bin")
    assert len(images) >= 3, images
    for img in images:
        assert len(img) == 79, img  # one column spare: no wrap
        assert img.startswith(b"file.bin ")
    shown = [percent(i) for i in images]
    assert shown == sorted(shown) and shown[0] == 0 and shown[-1] == 100, shown
    assert b"   in " in images[-1] and b"eta" not in images[-1]
    # The line is closed once, then the "saved" line follows.
    rest = out[out.index(images[-1]) + len(images[-1]):]
    assert rest.startswith(b"\n\n") and b"'file.bin' saved [40000/40000]" in rest


def test_bar_follows_a_terminal_resize(tarva, http_server):
    body = GatedBody([20000, 20000])
    http_server.route("/file.bin", body.response())
    run = PtyRun(tarva, [http_server.url("/file.bin")], cols=100)
    try:
        saving = run.wait_for(b"Saving to: 'file.bin'\n")
        run.wait_for(b"\r", after=saving)
        # Narrower than the gauge can be laid out: it takes 45 columns.
        run.resize(30)
        run.signal(signal.SIGWINCH)
        body.release(0)
    finally:
        code = run.finish()
    out = run.output
    assert code == 0, out
    images = bar_images(out, "file.bin")
    widths = [len(img) for img in images]
    # Drawn for 100 columns until the resize (the bar may refresh while the
    # body stalls), for 45 columns from then on, never back.
    assert widths[0] == 99, widths
    narrow = next(i for i, w in enumerate(widths) if w != 99)
    assert all(w == 99 for w in widths[:narrow]), widths
    assert all(44 <= w <= 45 for w in widths[narrow:]), widths
    assert images[-1].startswith(b"file.bin    100%")


SMALL = b"z" * 3000


@pytest.mark.parametrize("args,env,on_pty,bar", [
    ([], {}, True, True),
    (["--progress=dot"], {}, True, False),
    ([], {"TERM": "emacs"}, True, False),
    (["--progress=bar:force"], {"TERM": "emacs"}, True, True),
    (["--progress=bar"], {}, False, False),
    (["--progress=bar:force"], {}, False, True),
])
def test_gauge_choice(tarva, http_server, args, env, on_pty, bar):
    http_server.route("/small.bin", Response(200, body=SMALL))
    url = http_server.url("/small.bin")
    if on_pty:
        run = PtyRun(tarva, [*args, url], env=env)
        code = run.finish()
        out = run.output
    else:
        r = tarva(*args, url, env=env)
        code, out = r.returncode, r.stderr.encode()
    assert code == 0, out
    gauge = out[out.index(b"Saving to:"):out.index(b"saved [")]
    if bar:
        assert b"\rsmall.bin " in gauge and b"100%[" in gauge, gauge
        assert b"     0K" not in gauge
    else:
        assert b"\n     0K .." in gauge and b"100%" in gauge, gauge
        assert b"\r" not in gauge


def test_log_file_gets_dots_even_from_a_terminal(tarva, http_server):
    http_server.route("/small.bin", Response(200, body=SMALL))
    run = PtyRun(tarva, ["--progress=bar", "-o", "run.log", http_server.url("/small.bin")])
    assert run.finish() == 0
    assert run.output == b""
    log = (tarva.cwd / "run.log").read_bytes()
    assert b"\n     0K .." in log and b"\r" not in log
