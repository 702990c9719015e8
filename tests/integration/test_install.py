"""What `cmake --install` gives a user, checked in a staging prefix: the
program runs from there, `man -l` shows a page with every long option and
the sections --help cannot give, bash completes the options and their fixed
values from the place bash-completion looks in, and the sample startup file
holds only commands the program accepts."""

import os
import pathlib
import re
import shutil
import subprocess
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("TARVA_BUILD_DIR", ROOT / "build" / "test"))
BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"


def clean_env(home, **extra):
    env = {k: v for k, v in os.environ.items()
           if k.lower() not in ("http_proxy", "https_proxy", "ftp_proxy", "no_proxy",
                                "tarvarc", "system_tarvarc")}
    env.update(HOME=str(home), LC_ALL="C", LANG="C", TERM="dumb",
               SYSTEM_TARVARC=str(home / "no-system-tarvarc"))
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def prefix(tmp_path_factory):
    root = tmp_path_factory.mktemp("stage")
    p = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(root / "usr")],
                       capture_output=True, text=True)
    assert p.returncode == 0, p.stdout + p.stderr
    return root / "usr"


@pytest.fixture
def home(tmp_path):
    h = tmp_path / "home"
    h.mkdir()
    return h


def run_installed(prefix, home, *args, env=None):
    return subprocess.run([str(prefix / "bin" / "tarva"), *args], capture_output=True,
                          text=True, env=clean_env(home, **(env or {})), cwd=str(home),
                          timeout=60)


def option_rows():
    """(long name, kind) of every row of the command-line option table, read
    from the settings list it is made from, so that the check does not trust
    the generator."""
    text = (ROOT / "src" / "core" / "options_list.h").read_text()
    text = re.sub(r"//.*", "", text)
    row = r'"([a-z0-9_-]+)",\s*(?:\'.\'|0),\s*(\w+),'
    rows = re.findall(r"TARVA_OPTION\(.*?" + row, text, re.S)
    rows += re.findall(r"TARVA_(?:ROW|SPECIAL)\(" + row, text)
    assert len(rows) > 100, "the settings list's layout changed; update this reader"
    return rows


def help_long_options(text):
    return set(re.findall(r"(?<![\w-])--([a-z0-9][a-z0-9_-]*)", text))


# ------------------------------------------------------------- layout


def test_install_places_every_piece(prefix, home):
    for rel in ["bin/tarva", "share/man/man1/tarva.1",
                "share/bash-completion/completions/tarva",
                "share/doc/tarva/tarvarc.sample", "share/doc/tarva/README.md"]:
        assert (prefix / rel).is_file(), rel
    assert os.access(prefix / "bin" / "tarva", os.X_OK)
    assert (prefix / "share/doc/tarva/README.md").read_bytes() == (ROOT / "README.md").read_bytes()

    version = run_installed(prefix, home, "--version")
    assert version.returncode == 0, version.stderr
    assert re.match(r"Olmo Tarva \d+\.\d+ built on ", version.stdout)
    # No URL: the installed program runs its start-up and complains as it should.
    bare = run_installed(prefix, home)
    assert bare.returncode == 1
    assert "missing URL" in bare.stderr and "Usage: tarva [OPTION]... [URL]..." in bare.stderr


# -------------------------------------------------------- manual page


@pytest.fixture(scope="module")
def manual(prefix):
    page = prefix / "share/man/man1/tarva.1"
    # Wide lines, so that no option name is broken at a line end.
    p = subprocess.run(["man", "-l", str(page)], capture_output=True, text=True,
                       env=dict(os.environ, LC_ALL="C", MANWIDTH="250", MAN_KEEP_FORMATTING=""))
    assert p.returncode == 0, p.stderr
    assert "warning" not in p.stderr.lower(), p.stderr
    return p.stdout


def test_manual_page_has_the_sections_help_cannot_give(manual, prefix, home):
    headings = re.findall(r"^([A-Z][A-Z ]+)$", manual, re.M)
    for section in ["NAME", "SYNOPSIS", "DESCRIPTION", "EXAMPLES", "EXIT STATUS",
                    "ENVIRONMENT", "FILES", "SEE ALSO"]:
        assert section in headings, (section, headings)
    assert re.search(r"^\s+tarva - ", manual, re.M)
    # The header carries the version the program itself reports.
    version = re.match(r"Olmo Tarva (\S+) ", run_installed(prefix, home, "--version").stdout)
    assert re.search(r"^tarva %s\s" % re.escape(version.group(1)), manual.splitlines()[-1])

    def section(name):
        m = re.search(r"^%s\n(.*?)(?=^[A-Z][A-Z ]+$)" % name, manual, re.M | re.S)
        return m.group(1)

    exits = section("EXIT STATUS")
    assert [int(s) for s in re.findall(r"^\s+(\d)\s{2,}", exits, re.M)] == list(range(9))
    env = section("ENVIRONMENT")
    for var in ["http_proxy", "https_proxy", "ftp_proxy", "no_proxy", "TARVARC",
                "SYSTEM_TARVARC", "TARVA_TIMEZONE_DIFFERENTIAL"]:
        assert re.search(r"(?<![\w])%s(?![\w])" % var, env), var
    files = section("FILES")
    for name in ["/usr/local/etc/tarvarc", "~/.tarvarc", "~/.netrc", "tarva-log"]:
        assert name in files, name
    examples = section("EXAMPLES")
    assert "tarva -c https://example.org/big.iso" in examples


def test_manual_page_names_every_long_option(manual, prefix, home):
    shown = help_long_options(manual)
    helped = help_long_options(run_installed(prefix, home, "--help").stdout)
    table = {name for name, _ in option_rows()}
    missing = sorted((helped | table) - shown)
    assert not missing, "long options the manual page leaves out: %s" % missing
    # Every help line's description made it, not only the names.
    assert "keep local file names to the characters OS allows." in re.sub(r"\s+", " ", manual)


# --------------------------------------------------------- completion


def readline_words(line):
    """COMP_WORDS as readline splits LINE with bash's default word breaks
    (the completion itself joins ":" back)."""
    words = re.findall(r"[=:]|[^\s=:]+", line)
    if not line or line[-1] in " =:":
        words.append("")
    return words


def complete(prefix, lines, cwd):
    """The candidates bash offers at the end of each line, with the
    completion found the way bash-completion finds an installed one."""
    script = ["source %s" % BASH_COMPLETION,
              "__load_completion tarva || { echo 'no completion found' >&2; exit 3; }"]
    for line in lines:
        words = readline_words(line)
        quoted = " ".join("'%s'" % w.replace("'", "'\\''") for w in words)
        script += ["COMP_WORDS=(%s); COMP_CWORD=%d" % (quoted, len(words) - 1),
                   "COMP_LINE='%s'; COMP_POINT=${#COMP_LINE}; COMPREPLY=()" % line,
                   "_tarva 2>/dev/null",
                   "printf '%s\\n' \"${COMPREPLY[@]}\" | sort; echo '--end--'"]
    env = dict(os.environ, XDG_DATA_DIRS=str(prefix / "share"), HOME=str(cwd))
    p = subprocess.run(["bash", "--norc", "--noprofile", "-c", "\n".join(script)],
                       capture_output=True, text=True, cwd=str(cwd), env=env, timeout=60)
    assert p.returncode == 0, p.stderr
    out = p.stdout.split("--end--\n")[:-1]
    return [[w for w in chunk.splitlines() if w] for chunk in out]


CASES = [
    ("tarva --sec", ["--secure-protocol="]),
    ("tarva --secure-protocol=TLS", ["TLSv1", "TLSv1_1", "TLSv1_2"]),
    ("tarva --progress=", ["bar", "bar:force", "bar:force:noscroll", "bar:noscroll",
                           "dot", "dot:binary", "dot:default", "dot:giga", "dot:mega"]),
    ("tarva --progress=bar:", ["force", "force:noscroll", "noscroll"]),
    ("tarva --restrict-file-names=windows,low", ["windows,lowercase"]),
    ("tarva --regex-type=", ["pcre", "posix"]),
    ("tarva --prefer-family=IPv", ["IPv4", "IPv6"]),
    ("tarva --certificate-type=", ["DER", "PEM"]),
    ("tarva --no-clo", ["--no-clobber"]),
    ("tarva --html-ext", ["--html-extension"]),
    ("tarva --tries=", []),
    ("tarva --header=", []),
    # Values that name files and directories complete as such.
    ("tarva -O sub/", ["sub/a.txt", "sub/b.log", "sub/deeper"]),
    ("tarva --input-file=sub/a", ["sub/a.txt"]),
    ("tarva --load-cookies sub/b", ["sub/b.log"]),
    ("tarva --directory-prefix=sub/", ["sub/deeper"]),
    ("tarva -P sub/", ["sub/deeper"]),
]


def test_completion_of_options_and_their_values(prefix, tmp_path):
    (tmp_path / "sub" / "deeper").mkdir(parents=True)
    (tmp_path / "sub" / "a.txt").write_text("x")
    (tmp_path / "sub" / "b.log").write_text("x")
    got = complete(prefix, [line for line, _ in CASES], tmp_path)
    assert dict(zip([c[0] for c in CASES], got)) == dict(CASES)


def test_completion_offers_every_long_option(prefix, tmp_path):
    offered = set(complete(prefix, ["tarva --"], tmp_path)[0])
    missing = []
    for name, kind in option_rows():
        if "--" + name not in offered and "--" + name + "=" not in offered:
            missing.append(name)
        if kind == "boolean" and "--no-" + name not in offered:
            missing.append("no-" + name)
    assert not missing, missing
    # A value must follow exactly those offered with "=".
    assert "--tries=" in offered and "--tries" not in offered
    assert "--quiet" in offered and "--quiet=" not in offered


def test_every_fixed_value_offered_is_accepted(prefix, home, tmp_path):
    """A completion that offers what the program then rejects is worse than
    none: each word is tried on the installed program."""
    options = ["secure-protocol", "progress", "restrict-file-names", "regex-type",
               "prefer-family", "certificate-type", "private-key-type", "report-speed"]
    offered = complete(prefix, ["tarva --%s=" % o for o in options], tmp_path)
    for option, words in zip(options, offered):
        assert words, option
        for word in words:
            r = run_installed(prefix, home, "--%s=%s" % (option, word), "--version")
            assert r.returncode == 0 and r.stderr == "", (option, word, r.stderr)
        bogus = run_installed(prefix, home, "--%s=bogus" % option, "--version")
        assert bogus.returncode == 2, (option, bogus.stderr)


@pytest.fixture
def tmux(tmp_path, monkeypatch):
    if not shutil.which("tmux"):
        pytest.fail("tmux is not installed")
    # A server of its own, even when the tests themselves run inside tmux.
    monkeypatch.delenv("TMUX", raising=False)
    sock = tmp_path / "tmux.sock"
    yield ["tmux", "-S", str(sock)]
    subprocess.run(["tmux", "-S", str(sock), "kill-server"], capture_output=True)


def wait_screen(tmux, pattern, timeout=15):
    deadline = time.monotonic() + timeout
    screen = ""
    while time.monotonic() < deadline:
        screen = subprocess.run(tmux + ["capture-pane", "-p", "-t", "t"],
                                capture_output=True, text=True).stdout
        if re.search(pattern, screen, re.M):
            return screen
        time.sleep(0.1)
    raise AssertionError("never shown: %r\n%s" % (pattern, screen))


def test_tab_completes_in_an_interactive_bash(prefix, tmux, tmp_path):
    """Real readline: Tab after --sec fills in --secure-protocol= without a
    space, and two Tabs after --progress= list both gauge styles."""
    env = ["env", "-i", "HOME=%s" % tmp_path, "TERM=xterm", "PS1=$ ",
           "PATH=%s:/usr/bin:/bin" % (prefix / "bin"), "XDG_DATA_DIRS=%s" % (prefix / "share")]
    subprocess.run(tmux + ["new-session", "-d", "-s", "t", "-x", "150", "-y", "40",
                           *env, "bash", "--norc", "--noprofile", "-i"], check=True)
    send = lambda *keys: subprocess.run(tmux + ["send-keys", "-t", "t", *keys], check=True)
    send("bind 'set bell-style none'; source %s; echo ready" % BASH_COMPLETION, "Enter")
    wait_screen(tmux, r"^ready$")
    # The pane drops trailing blanks: a letter typed after Tab shows whether
    # a space came in between.
    send("tarva --sec", "Tab")
    wait_screen(tmux, r"^\$ tarva --secure-protocol=")
    send("TLSv1_2")
    wait_screen(tmux, r"^\$ tarva --secure-protocol=TLSv1_2$")
    send("C-u")
    send("tarva --progress=", "Tab", "Tab")
    screen = wait_screen(tmux, r"dot:mega")
    assert re.search(r"(?<![:\w])bar(?![:\w])", screen) and re.search(r"(?<![:\w])dot(?![:\w])", screen)


# ------------------------------------------------- sample startup file


def sample_commands(text):
    """(line number, command, value) of each commented-out command."""
    found = []
    for n, line in enumerate(text.splitlines(), 1):
        m = re.match(r"#([A-Za-z][A-Za-z0-9_-]*)\s*=\s*(.*)$", line)
        if m:
            found.append((n, m.group(1), m.group(2)))
    return found


def test_sample_startup_file_holds_only_accepted_commands(prefix, home):
    sample = prefix / "share/doc/tarva/tarvarc.sample"
    text = sample.read_text()
    commands = sample_commands(text)
    names = {re.sub(r"[-_]", "", c).lower() for _, c, _ in commands}
    for wanted in ["tries", "waitretry", "wait", "readtimeout", "connecttimeout",
                   "dnstimeout", "httpproxy", "httpsproxy", "ftpproxy", "noproxy",
                   "robots", "dirprefix", "progress"]:
        assert wanted in names, wanted
    lines = text.splitlines()
    for n, command, _ in commands:
        assert "default" in lines[n - 2] and lines[n - 2].startswith("# "), (n, command)

    # As shipped (all commented out) and with every command switched on.
    enabled = home / "enabled.tarvarc"
    enabled.write_text(re.sub(r"^#(?=[A-Za-z])", "", text, flags=re.M))
    for rc in [sample, enabled]:
        r = run_installed(prefix, home, "--version", env={"TARVARC": str(rc)})
        assert r.returncode == 0 and r.stderr == "", (rc, r.stderr)
        assert "%s (env)" % rc in r.stdout

    # The check above would see a command the program does not know.
    broken = home / "broken.tarvarc"
    broken.write_text(enabled.read_text() + "no_such_command = 1\n")
    r = run_installed(prefix, home, "--version", env={"TARVARC": str(broken)})
    assert r.returncode == 2 and "Unknown command" in r.stderr
