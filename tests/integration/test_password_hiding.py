"""A password in a URL never reaches the terminal or the log in the clear.

Each case makes the program echo a URL that carries "s3cret" as its
password (in an error line or a debug line), or a
refused command or header line holding it, and checks that the echo hides
it.  Nothing listens on port 1
of the loopback, so no case transfers anything.
"""

import pytest

SECRET = "s3cret"


def write(path, text):
    path.write_text(text)
    return str(path)


CASES = [
    # (id, files to write {name: text}, arguments, environment, text shown)
    ("ftp-url", {}, ["-d", "ftp://user:s3cret@127.0.0.1:1/x"], {},
     "ftp://user:*password*@127.0.0.1:1/x"),
    ("proxy-does-not-parse", {}, ["-d", "http://127.0.0.1:1/x"],
     {"http_proxy": "http://u:s3cret@[zz/"},
     "Error parsing proxy URL http://u:*password*@[zz/"),
    ("proxy-not-http", {}, ["-d", "http://127.0.0.1:1/x"],
     {"http_proxy": "ftp://u:s3cret@127.0.0.1:1/"},
     "Error in proxy URL ftp://u:*password*@127.0.0.1:1/: Must be HTTP."),
    ("input-file-bad-line", {"list": "http://u:s3cret@host:bad/\n"},
     ["-d", "-i", "list"], {}, "Invalid URL http://u:*password*@host:bad/"),
    ("input-file-recursive", {"list": "http://u:s3cret@127.0.0.1:1/x\n"},
     ["-d", "-r", "-i", "list"], {}, "http://u:*password*@127.0.0.1:1/x"),
    ("input-file-url-bad", {}, ["-d", "-i", "http://u:s3cret@host:bad/"], {},
     "http://u:*password*@host:bad/: Bad port number."),
    # Refused -e texts and header lines are echoed without their secrets.
    ("execute-misspelt-password", {}, ["-e", "pasword=s3cret", "http://127.0.0.1:1/x"], {},
     "Invalid --execute command 'pasword *****'"),
    ("execute-password-without-equals", {}, ["-e", "http_password s3cret",
                                             "http://127.0.0.1:1/x"], {},
     "Invalid --execute command 'http_password *****'"),
    ("execute-url", {}, ["-e", "http://u:s3cret@host/", "http://127.0.0.1:1/x"], {},
     "Invalid --execute command 'http://u:*password*@host/'"),
    ("header-malformed-authorization", {}, ["--header=Authorization : Basic s3cret",
                                            "http://127.0.0.1:1/x"], {},
     "Invalid header 'Authorization: *****'"),
    ("header-malformed-cookie", {}, ["-e", "header = Cookie s3cret", "http://127.0.0.1:1/x"], {},
     "Invalid header 'Cookie: *****'"),
]


@pytest.mark.parametrize("files,args,env,shown",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_password_is_hidden(tarva, files, args, env, shown):
    for name, text in files.items():
        write(tarva.cwd / name, text)
    r = tarva(*args, env=env)
    assert r.returncode != 0
    assert SECRET not in r.output
    assert shown in r.output


def test_password_is_hidden_in_the_log_file(tarva):
    # The same lines written to -o FILE instead of the terminal.
    write(tarva.cwd / "list", "http://u:s3cret@host:bad/\n"
                              "ftp://u:s3cret@127.0.0.1:1/y\n")
    r = tarva("-d", "-o", "log", "-i", "list", "ftp://user:s3cret@127.0.0.1:1/x")
    log = (tarva.cwd / "log").read_text()
    assert SECRET not in r.output and SECRET not in log
    assert log.count("*password*@") >= 3
