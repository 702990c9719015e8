"""The command line as a user types it: options, their values, their
combinations, the help and version reports, and the exit statuses.

Every case runs the real binary in the C locale (so names are quoted with
apostrophes).  A URL that must never be fetched points at a closed loopback
port; cases that must pass the checks only assert that no check fired.
"""

import os
import re
import subprocess

import pytest

from conftest import TARVA_BIN, free_port

USAGE = "Usage: tarva [OPTION]... [URL]...\n"
TRY = "Try `tarva --help' for more options.\n"
URL = "http://127.0.0.1:%d/x" % free_port()
URL2 = URL + "2"


# ------------------------------------------------------------ exact errors

# (arguments, exit status, exact standard error)
EXACT_ERRORS = [
    ([], 1, "tarva: missing URL\n" + USAGE + "\n" + TRY),
    (["-nx", URL], 1, "tarva: illegal option -- `-nx'\n" + USAGE + "\n" + TRY),
    (["-nvz", URL], 1, "tarva: illegal option -- `-nz'\n" + USAGE + "\n" + TRY),
    (["-v", "-q", URL], 1, "Can't be verbose and quiet at the same time.\n" + USAGE),
    ([URL, "-v", "-q"], 1, "Can't be verbose and quiet at the same time.\n" + USAGE),
    (["-N", "-nc", URL], 1,
     "Can't timestamp and not clobber old files at the same time.\n" + USAGE),
    (["--clobber=no", "-N", URL], 1,
     "Can't timestamp and not clobber old files at the same time.\n" + USAGE),
    (["-nvdc", "-N", URL], 1,
     "Can't timestamp and not clobber old files at the same time.\n" + USAGE),
    (["-4", "-6", URL], 1, "Cannot specify both --inet4-only and --inet6-only.\n" + USAGE),
    (["-k", "-O", "out", "-r", URL], 1,
     "Cannot specify both -k and -O if multiple URLs are given, or in combination\n"
     "with -p or -r. See the manual for details.\n\n" + USAGE),
    (["-k", "-O", "out", "-p", URL], 1,
     "Cannot specify both -k and -O if multiple URLs are given, or in combination\n"
     "with -p or -r. See the manual for details.\n\n" + USAGE),
    (["-k", "-O", "out", URL, URL2], 1,
     "Cannot specify both -k and -O if multiple URLs are given, or in combination\n"
     "with -p or -r. See the manual for details.\n\n" + USAGE),
    (["-k", "-O", "-", URL], 1,
     "-k can be used together with -O only if outputting to a regular file.\n" + USAGE),
    (["--warc-file=w", "--spider", URL], 1, "WARC output does not work with --spider.\n"),
    (["--ask-password", "--password=x", URL], 1,
     "Cannot specify both --ask-password and --password.\n" + USAGE),
    (["--post-data=a", "--post-file=b", URL], 1,
     "You cannot specify both --post-data and --post-file.\n"),
    (["--post-data=x", "--method=PUT", URL], 1,
     "You cannot use --post-data or --post-file along with --method. --method expects "
     "data through --body-data and --body-file options"),
    (["--body-file=f", URL], 1,
     "You must specify a method through --method=HTTPMethod to use with --body-data "
     "or --body-file.\n"),
    (["--method=PUT", "--body-data=x", "--body-file=f", URL], 1,
     "You cannot specify both --body-data and --body-file.\n"),
    # Value parsers, one or two per kind; the option is named as typed in
    # full, also when it was abbreviated.
    (["--tries=x", URL], 2, "tarva: --tries: Invalid number 'x'.\n"),
    (["--tri=-1", URL], 2, "tarva: --tries: Invalid number '-1'.\n"),
    (["-t", "99999999999", URL], 2, "tarva: --tries: Invalid number '99999999999'.\n"),
    (["--wait=m", URL], 2, "tarva: --wait: Invalid time period 'm'\n"),
    (["--quota=INF", URL], 2, "tarva: --quota: Invalid byte value 'INF'\n"),
    (["--limit-rate=-5k", URL], 2, "tarva: --limit-rate: Invalid byte value '-5k'\n"),
    # Transfers at once count from one.
    (["--parallel=0", URL], 2, "tarva: --parallel: Invalid number '0'.\n"),
    (["--host-connections=x", URL], 2, "tarva: --host-connections: Invalid number 'x'.\n"),
    (["--debug=maybe", URL], 2, "tarva: --debug: Invalid boolean 'maybe'; use `on' or `off'.\n"),
    (["--report-speed=bytes", URL], 2, "tarva: --report-speed: Invalid value 'bytes'.\n"),
    # The bare boolean form hands "1" to a command that wants a word.
    (["--report-speed", URL], 2, "tarva: --report-speed: Invalid value '1'.\n"),
    (["--restrict-file-names=Windows", URL], 2,
     "tarva: --restrict-file-names: Invalid restriction 'Windows',\n"
     "    use [unix|windows],[lowercase|uppercase],[nocontrol],[ascii].\n"),
    (["--header=X Foo: bar", URL], 2, "tarva: --header: Invalid header 'X Foo: bar'.\n"),
    (["--progress=gauge", URL], 2, "tarva: --progress: Invalid progress type 'gauge'.\n"),
    (["--secure-protocol=tls9", URL], 2, "tarva: --secure-protocol: Invalid value 'tls9'.\n"),
    (["--certificate-type=xml", URL], 2, "tarva: --certificate-type: Invalid value 'xml'.\n"),
    # A line feed in the value is shown escaped.
    (["-U", "a\nb", URL], 2, "tarva: --user-agent: Invalid value 'a\\nb'.\n"),
    # -e runs configuration commands with their own names.
    (["-e", "", URL], 2, "tarva: Invalid --execute command ''\n"),
    (["-e", "# nothing", URL], 2, "tarva: Invalid --execute command '# nothing'\n"),
    (["-e", "tries", URL], 2, "tarva: Invalid --execute command 'tries'\n"),
    (["-e", "nosuchcommand = 1", URL], 2,
     "tarva: Invalid --execute command 'nosuchcommand = 1'\n"),
    (["-e", "Num_Tries = x", URL], 2, "tarva: Num_Tries: Invalid number 'x'.\n"),
    (["--execute=robots=perhaps", URL], 2,
     "tarva: robots: Invalid boolean 'perhaps'; use `on' or `off'.\n"),
    # -e commands take effect in their place among the options.
    (["-e", "verbose=off", "-v", "-q", URL], 1,
     "Can't be verbose and quiet at the same time.\n" + USAGE),
    # Options after the URL are still options.
    ([URL, "--tries=x"], 2, "tarva: --tries: Invalid number 'x'.\n"),
    # Bad values end the run before any later check.
    (["--tries=x", "-v", "-q", URL], 2, "tarva: --tries: Invalid number 'x'.\n"),
]


@pytest.mark.parametrize("args,status,stderr", EXACT_ERRORS,
                         ids=[" ".join(a) or "(none)" for a, _, _ in EXACT_ERRORS])
def test_exact_errors(tarva, args, status, stderr):
    r = tarva(*args)
    assert (r.returncode, r.stderr, r.stdout) == (status, stderr, "")


# Unknown options and missing arguments: the parser's own diagnostic (its
# wording is the parser's), once, then the usage and "Try" lines.
@pytest.mark.parametrize("args,mentions", [
    (["--no-such-option", URL], "no-such-option"),
    ([URL, "--bogus"], "bogus"),
    (["-G", URL], "G"),
    (["--tries"], "tries"),
    (["-O"], "O"),
    (["--re", URL], "re"),                   # ambiguous abbreviation
    (["--no-verbose=1", URL], "no-verbose"),  # negated forms take no argument
    (["--help=x"], "help"),
])
def test_parser_errors(tarva, args, mentions):
    r = tarva(*args)
    assert r.returncode == 2
    assert r.stdout == ""
    assert r.stderr.endswith(USAGE + "\n" + TRY)
    diag = r.stderr[:-len(USAGE + "\n" + TRY)]
    assert diag.startswith("tarva: ") and diag.count("\n") == 1, diag
    assert mentions in diag


def test_options_after_urls_even_in_posix_mode(tarva):
    r = tarva(URL, "--tries=x", env={"POSIXLY_CORRECT": "1"})
    assert (r.returncode, r.stderr) == (2, "tarva: --tries: Invalid number 'x'.\n")
    # After "--" nothing is an option any more.
    r = tarva("--tries=1", "--", "--tries=x")
    assert "Invalid number" not in r.stderr and "--tries=x" in r.stderr


def test_existing_output_document_with_no_clobber(tarva):
    (tarva.cwd / "out").write_text("keep me")
    r = tarva("-nc", "-O", "out", URL)
    assert (r.returncode, r.stderr) == (1, "File `out' already there; not retrieving.\n")
    assert (tarva.cwd / "out").read_text() == "keep me"
    # Quiet: the same refusal, silently.
    r = tarva("-q", "-nc", "-O", "out", URL)
    assert (r.returncode, r.stderr) == (1, "")


def test_unopenable_output_document(tarva):
    r = tarva("-O", "missing-dir/out", URL)
    assert r.returncode == 1
    assert r.stderr == "missing-dir/out: No such file or directory\n"


# ------------------------------------------------- checks that only warn

def passed_checks(r):
    """The run got past every check: no usage line, not a check's status."""
    return "Usage:" not in r.stderr and r.returncode not in (1, 2)


# (arguments, messages that must appear on standard error)
WARNINGS = [
    (["-nc", "-k", URL],
     ["Both --no-clobber and --convert-links were specified, only --convert-links will be used.\n"]),
    (["-N", "-O", "out", URL],
     ["WARNING: timestamping does nothing in combination with -O. See the manual\n"
      "for details.\n\n"]),
    (["-O", "out", "-r", URL],
     ["WARNING: combining -O with -r or -p will mean that all downloaded content\n"
      "will be placed in the single file you specified.\n\n"]),
    (["--warc-file=w", "-nc", URL],
     ["WARC output does not work with --no-clobber, --no-clobber will be disabled.\n"]),
    (["--warc-file=w", "-N", URL],
     ["WARC output does not work with timestamping, timestamping will be disabled.\n"]),
    (["--warc-file=w", "-c", URL],
     ["WARC output does not work with --continue or --start-pos, they will be disabled.\n"]),
    (["--warc-file=w", "--start-pos=10", "-c", URL],
     ["WARC output does not work with --continue or --start-pos, they will be disabled.\n"]),
    (["--warc-file=w", "--warc-dedup=d.cdx", "--no-warc-digests", URL],
     ["Digests are disabled; WARC deduplication will not find duplicate records.\n"]),
    (["--start-pos=5", "-c", URL],
     ["Specifying both --start-pos and --continue is not recommended; --continue will be disabled.\n"]),
]


@pytest.mark.parametrize("args,messages", WARNINGS, ids=[" ".join(a) for a, _ in WARNINGS])
def test_warnings_do_not_stop_the_run(tarva, args, messages):
    r = tarva(*args)
    for m in messages:
        assert m in r.stderr
    assert "Usage:" not in r.stderr and r.returncode != 2
    # Nothing claims success: the URL is on a closed port.
    assert r.returncode != 0


def test_start_pos_alone_is_no_conflict(tarva):
    # --start-pos alone is no conflict.
    r = tarva("--start-pos=5", URL)
    assert "not recommended" not in r.stderr and passed_checks(r)


# ------------------------------------------- accepted command lines

@pytest.mark.parametrize("args", [
    ["-nv", "-q", URL],
    ["-nc", "--clobber", "-N", URL],
    ["-nc", "--clobber=yes", "-N", URL],
    ["-nc", "--clobber=ON", "-N", URL],
    ["-nc", "--clobber=1", "-N", URL],
    ["-nc", "--no-no-clobber", "-N", URL],
    ["-k", "-O", "out", URL],
    ["--backups", URL],
    ["--backups=3", "--no-backups", URL],
    ["-e", "robots=off", "-e", "  num-tries = inf ", URL],
    ["--restrict-file-names=windows,lowercase", URL],
    ["--no", "v", URL],
    ["--no=vHdcp", URL],
    ["--verb", "--no-verb", "--qui", URL],   # unique abbreviations
    ["--body-data=x", "--method=put", URL],
    [URL, "-q"],
    ["-v", "-e", "verbose=off", "-q", URL],
])
def test_accepted(tarva, args):
    r = tarva(*args)
    assert passed_checks(r), r.stderr


def test_reports_before_checks(tarva):
    # --help and --version end the run at once, even after conflicting
    # options that would fail the checks.
    r = tarva("-v", "-q", "--help")
    assert r.returncode == 0 and r.stdout.startswith("Olmo Tarva 1.16, a non-interactive")
    assert r.stderr == ""
    r = tarva("-4", "-6", "-V")
    assert r.returncode == 0 and r.stdout.startswith("Olmo Tarva 1.16 built on ")


# ------------------------------------------------------ derived settings

def debug_settings(stderr):
    return re.findall(r"^Setting (\S+) \((\w+)\) to (.*)$", stderr, re.M)


@pytest.mark.parametrize("args,expected", [
    (["-nvdcHp"], [("--no", "verbose", "0"), ("--no", "dirstruct", "0"),
                   ("--no", "noclobber", "1"), ("--no", "addhostdir", "0"),
                   ("--no", "noparent", "1")]),
    (["--parent=off"], [("--parent", "noparent", "1")]),
    (["--parent"], [("--parent", "noparent", "0")]),
    (["--clobber=no"], [("--clobber", "noclobber", "1")]),
    (["--dont-remove-listing"], [("--dont-remove-listing", "removelisting", "0")]),
    (["--no-glob"], [("--glob", "glob", "0")]),
    (["--backups=4"], [("--backups", "backups", "4")]),
    (["-E"], [("--html-extension", "adjustextension", "1")]),
    (["--method=head"], [("--method", "method", "head"), ("--spider", "spider", "1")]),
    (["--post-data=a=b"], [("--post-data", "postdata", "a=b"), ("--method", "method", "POST"),
                           ("--body-data", "bodydata", "a=b")]),
    (["--post-file=pf"], [("--method", "method", "POST"), ("--body-file", "bodyfile", "pf")]),
    (["-a", "log"], [("--append-output", "logfile", "log")]),
])
def test_options_become_commands(tarva, args, expected):
    r = tarva("-d", *args, URL)
    got = debug_settings(r.stderr)
    for e in expected:
        assert e in got, (e, got)
    assert "Usage:" not in r.stderr


def test_debug_banner_and_masked_password(tarva):
    r = tarva("-d", "--password=s3cret", "--http-password=s3cret", "-e", "ftp_password=s3cret",
              "--tries=1", URL.replace("//", "//user:s3cret@"))
    assert "DEBUG output created by Tarva 1.16 on " in r.stderr
    assert "Setting --password (password) to " in r.stderr
    assert "s3cret" not in r.stderr


# ------------------------------------------------------------------ URLs

# Malformed URLs are in test_url_naming.py; with good ones among them, in
# test_driver_run.py.

def test_nothing_downloaded_prints_no_summary(tarva):
    (tarva.cwd / "list").write_text(URL + "\n")
    r = tarva("-i", "list", URL2)
    assert "FINISHED" not in r.stderr and "Downloaded:" not in r.stderr
    assert r.returncode != 0


# ----------------------------------------------------- startup files

def test_config_file_replaces_both_startup_files(tarva, tmp_path):
    # Both regular startup files hold an error; neither may be read.
    (tarva.home / ".tarvarc").write_text("tries = bogus\n")
    system = tmp_path / "system-rc"
    system.write_text("tries = bogus\n")
    env = {"SYSTEM_TARVARC": str(system)}
    r = tarva(URL, env=env)
    assert r.returncode == 2 and "Invalid number 'bogus'" in r.stderr

    (tarva.cwd / "my.rc").write_text("debug = on\n")
    r = tarva("--config=my.rc", URL, env=env)
    assert "bogus" not in r.stderr
    assert "DEBUG output created by" in r.stderr
    assert passed_checks(r)

    r = tarva("--no-config", URL, env=env)
    assert "bogus" not in r.stderr and passed_checks(r)


def test_config_file_that_cannot_be_read(tarva):
    (tarva.home / ".tarvarc").write_text("tries = bogus\n")
    r = tarva("--config", "absent.rc", URL)
    assert "tarva: Cannot read absent.rc (No such file or directory).\n" in r.stderr
    assert "bogus" not in r.stderr and passed_checks(r)


def test_config_file_with_errors_ends_the_run(tarva):
    (tarva.cwd / "bad.rc").write_text("tries = 3\nfoo = 1\n")
    r = tarva("--config=bad.rc", URL)
    assert r.returncode == 2
    assert r.stderr.endswith("Exiting due to error in bad.rc\n")


def test_command_line_overrides_startup_file(tarva):
    (tarva.home / ".tarvarc").write_text("verbose = on\n")
    # The file's verbose and the command line's quiet conflict...
    assert tarva("-q", URL).returncode == 1
    # ...unless the command line turns verbose off again.
    assert passed_checks(tarva("-q", "--no-verbose", URL))


# ------------------------------------------------------------------ help

SECTIONS = [
    ("Startup:", "-V --version, -h --help, -b --background, -e --execute=COMMAND"),
    ("Logging and input file:",
     "-o --output-file=FILE, -a --append-output=FILE, -d --debug, -q --quiet, -v --verbose, "
     "-nv --no-verbose, --report-speed=TYPE, -i --input-file=FILE, -F --force-html, "
     "-B --base=URL, --config=FILE, --no-config"),
    ("Download:",
     "-t --tries=NUMBER, --retry-connrefused, --retry-on-http-error=LIST, -O --output-document=FILE, -nc --no-clobber, "
     "-c --continue, --start-pos=OFFSET, --progress=TYPE, --show-progress, -N --timestamping, "
     "--no-use-server-timestamps, -S --server-response, --spider, -T --timeout=SECONDS, "
     "--dns-timeout=SECS, --connect-timeout=SECS, --read-timeout=SECS, -w --wait=SECONDS, "
     "--waitretry=SECONDS, --random-wait, --no-proxy, -Q --quota=NUMBER, "
     "--bind-address=ADDRESS, --limit-rate=RATE, --parallel=NUMBER, "
     "--host-connections=NUMBER, --no-dns-cache, --restrict-file-names=OS, "
     "--ignore-case, -4 --inet4-only, -6 --inet6-only, --prefer-family=FAMILY, --user=USER, "
     "--password=PASS, --ask-password, --no-iri, --local-encoding=ENC, "
     "--remote-encoding=ENC, --unlink"),
    ("Directories:",
     "-nd --no-directories, -x --force-directories, -nH --no-host-directories, "
     "--protocol-directories, -P --directory-prefix=PREFIX, --cut-dirs=NUMBER"),
    ("HTTP options:",
     "--http-user=USER, --http-password=PASS, --no-cache, --default-page=NAME, "
     "-E --adjust-extension, --ignore-length, --header=STRING, --max-redirect, "
     "--proxy-user=USER, --proxy-password=PASS, --referer=URL, --save-headers, "
     "-U --user-agent=AGENT, --no-http-keep-alive, --no-cookies, --load-cookies=FILE, "
     "--save-cookies=FILE, --keep-session-cookies, --post-data=STRING, --post-file=FILE, "
     "--method=HTTPMethod, --body-data=STRING, --body-file=FILE, --content-disposition, "
     "--content-on-error, --auth-no-challenge, --compression=TYPE"),
    ("HTTPS (SSL/TLS) options:",
     "--secure-protocol=PR, --https-only, --no-hsts, --hsts-file=FILE, --no-check-certificate, --certificate=FILE, "
     "--certificate-type=TYPE, --private-key=FILE, --private-key-type=TYPE, "
     "--ca-certificate=FILE, --ca-directory=DIR, --random-file=FILE, --egd-file=FILE"),
    ("FTP options:",
     "--ftp-user=USER, --ftp-password=PASS, --no-remove-listing, --no-glob, "
     "--no-passive-ftp, --preserve-permissions, --retr-symlinks"),
    ("WARC options:",
     "--warc-file=FILENAME, --warc-header=STRING, --warc-max-size=NUMBER, --warc-cdx, "
     "--warc-dedup=FILENAME, --no-warc-compression, --no-warc-digests, --no-warc-keep-log, "
     "--warc-keep-credentials, --warc-tempdir=DIRECTORY"),
    ("Recursive download:",
     "-r --recursive, -l --level=NUMBER, --max-links-per-page=N, --delete-after, -k --convert-links, --backups=N, "
     "-K --backup-converted, -m --mirror, -p --page-requisites, --strict-comments, "
     "--crawl-state=FILE, --crawl-state-reset"),
    ("Recursive accept/reject:",
     "-A --accept=LIST, -R --reject=LIST, --accept-regex=REGEX, --reject-regex=REGEX, "
     "--regex-type=TYPE, -D --domains=LIST, --exclude-domains=LIST, --follow-ftp, "
     "--follow-tags=LIST, --ignore-tags=LIST, -H --span-hosts, -L --relative, "
     "-I --include-directories=LIST, --trust-server-names, -X --exclude-directories=LIST, "
     "-np --no-parent"),
]


def test_help_layout(tarva):
    r = tarva("--help")
    assert (r.returncode, r.stderr) == (0, "")
    lines = r.stdout.split("\n")
    assert lines[:5] == ["Olmo Tarva 1.16, a non-interactive network retriever.",
                         USAGE.rstrip("\n"), "",
                         "Mandatory arguments to long options are mandatory for short options too.",
                         ""]
    # Walk the sections: heading, option lines (with continuations), blank.
    pos = 5
    for title, listed in SECTIONS:
        assert lines[pos] == title
        pos += 1
        for item in listed.split(", "):
            parts = item.split(" ")
            short, long_ = (parts if len(parts) == 2 else ("", parts[0]))
            line = lines[pos]
            if short:
                assert line[:2] == "  " and line[2:2 + len(short) + 1] == short + ",", line
            else:
                assert line[:7] == " " * 7, line
            assert line[7:7 + len(long_)] == long_, (line, long_)
            assert line[7 + len(long_):35].strip() == "", line
            assert line[35] != " " and line[34] == " ", line
            assert len(line) <= 79, line
            pos += 1
            while lines[pos].startswith(" " * 35):
                assert lines[pos][35] != " " and len(lines[pos]) <= 79
                pos += 1
        assert lines[pos] == "", (title, lines[pos])
        pos += 1
    assert "display the version of Tarva and exit." in r.stdout
    assert "execute a `.tarvarc'-style command." in r.stdout
    assert "identify as AGENT instead of Tarva/VERSION." in r.stdout


# ------------------------------------------------------------ version

def test_version_report(tarva, tmp_path):
    r = tarva("--version")
    assert (r.returncode, r.stderr) == (0, "")
    out = r.stdout
    assert re.match(r"Olmo Tarva 1\.16 built on \S+\.\n\n"
                    r"\+digest \+https \+ipv6 \+iri \+large-file \+nls \+ntlm \+opie \+psl "
                    r"\+ssl/openssl \n\n"
                    r"Tarvarc: \n"
                    r"    /usr/local/etc/tarvarc \(system\)\n"
                    r"Locale: \n    /usr/local/share/locale \n", out), out
    # Wrapped lines keep within 72 columns.
    for line in out.split("\n")[3:]:
        assert len(line) <= 72

    # The user file is listed once it exists, the TARVARC file before it.
    (tarva.home / ".tarvarc").write_text("")
    env_rc = tmp_path / "env.rc"
    env_rc.write_text("")
    out = tarva("--version", env={"TARVARC": str(env_rc)}).stdout
    assert ("Tarvarc: \n    %s (env)\n    %s/.tarvarc (user)\n"
            "    /usr/local/etc/tarvarc (system)\n" % (env_rc, tarva.home)) in out


def test_version_with_missing_tarvarc_file(tarva, tmp_path):
    r = tarva("--version", env={"TARVARC": str(tmp_path / "gone")})
    assert r.returncode == 1
    assert "TARVARC points to" in r.stderr


@pytest.mark.parametrize("option", ["--help", "--version"])
def test_report_write_failure(tarva, option):
    with open("/dev/full", "w") as full:
        p = tarva.popen(option, stdout=full, stderr=subprocess.PIPE)
        p.communicate(timeout=60)
    assert p.returncode == 3


# -------------------------------------------------------------- password

def test_ask_password_without_terminal_input(tarva):
    # No answer (end of input) ends the run with status 1 before anything
    # is fetched; the prompt names the user.
    p = subprocess.run([TARVA_BIN, "--ask-password", "--user=bob", URL],
                       env=tarva.env, cwd=str(tarva.cwd), stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=60, start_new_session=True)
    assert p.returncode == 1
    assert b"Password for user 'bob': " in p.stderr
    assert b"127.0.0.1" not in p.stderr
