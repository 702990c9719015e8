"""The message template: every text the sources mark for translation must
reach po/tarva.pot, and a marked text must be a literal that xgettext can
see.  A message built at run time and then passed to _() is never offered to
translators, so the scan below rejects it and names the place."""

import os
import pathlib
import re
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src"
BUILD = pathlib.Path(os.environ.get("TARVA_BUILD_DIR", ROOT / "build" / "test"))

# The markers and the position of each argument that holds a message.
MARKERS = {"_": (0,), "N_": (0,), "gettext": (0,), "ngettext": (0, 1)}
CALL_RE = re.compile(r"(?<![\w.>:])(ngettext|gettext|N_|_)\s*\(")
LITERALS_RE = re.compile(r'\s*(?:(?:u8|L|u|U)?"(?:\\.|[^"\\\n])*"\s*)+')
ONE_LITERAL_RE = re.compile(r'"((?:\\.|[^"\\\n])*)"')


def blank_comments(text, strings_too=False):
    """The text with comments (and, when asked, the insides of string and
    character literals) replaced by spaces, line breaks kept, so that
    positions and line numbers stay those of the file."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif c == "/" and text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            inside = text[i + 1:j]
            out.append(c + (" " * len(inside) if strings_too else inside) + text[j:j + 1])
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_arguments(text, start):
    """The top-level arguments of the call whose "(" is at START."""
    args, depth, i, begin = [], 0, start, start + 1
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[begin:i])
                return args
        elif c == "," and depth == 1:
            args.append(text[begin:i])
            begin = i + 1
        i += 1
    return args


def decode(body):
    """A C string literal's body as the text it stands for."""
    simple = {"n": "\n", "t": "\t", "r": "\r", "a": "\a", "b": "\b", "f": "\f",
              "v": "\v", "\\": "\\", '"': '"', "'": "'", "?": "?"}
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e in simple:
            out.append(simple[e])
            i += 2
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(0), 16)))
            i += 2 + len(m.group(0))
        else:
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(0), 8)))
            i += 1 + len(m.group(0))
    return "".join(out)


SETTINGS_LIST = SRC / "core" / "options_list.h"


def help_pieces_marked(text):
    """Whether every help piece of a settings list text (the last argument of
    each entry that has one) is marked with N_() or is nullptr."""
    code = blank_comments(text, strings_too=True)
    text = blank_comments(text)
    for m in re.finditer(r"\bTARVA_(?:OPTION|ROW|SPECIAL|HELP)\s*\(", code):
        if code[code.rfind("\n", 0, m.start()) + 1:m.start()].lstrip().startswith("#"):
            continue
        piece = call_arguments(text, m.end() - 1)[-1]
        if piece.strip() != "nullptr" and not re.fullmatch(
                r"\s*N_\s*\(" + LITERALS_RE.pattern + r"\)\s*", piece):
            return False
    return True


def marked_tables(text):
    """Names of arrays every entry of which is marked with N_() (written out,
    or the help pieces of the settings list), and of the loop variables that
    run over such arrays: _() of those is fine."""
    names = set()
    for m in re.finditer(r"(\w+)\s*\[\s*\w*\s*\]\s*=\s*\{", text):
        body = text[m.end():text.find("};", m.end())]
        if '#include "core/options_list.h"' in body:
            if help_pieces_marked(SETTINGS_LIST.read_text(encoding="utf-8")):
                names.add(m.group(1))
            continue
        entries = [e for e in re.split(r",\s*(?=N_\s*\()", body.strip().rstrip(","))]
        if body.strip() and all(re.fullmatch(r"\s*N_\s*\(" + LITERALS_RE.pattern + r"\)\s*,?\s*", e)
                                for e in entries):
            names.add(m.group(1))
    for m in re.finditer(r"for\s*\([^:;()]*?(\w+)\s*:\s*(\w+)\s*\)", text):
        if m.group(2) in names:
            names.add(m.group(1))
    return names


def scan(text):
    """(messages, faults) of one source text: the literal messages marked for
    translation, and (line, call) of each marked argument that is no literal."""
    text = blank_comments(text)
    code = blank_comments(text, strings_too=True)
    tables = marked_tables(text)
    messages, faults = [], []
    for m in CALL_RE.finditer(code):
        line_start = text.rfind("\n", 0, m.start()) + 1
        if code[line_start:m.start()].lstrip().startswith("#define"):
            continue
        args = call_arguments(text, m.end() - 1)
        for pos in MARKERS[m.group(1)]:
            arg = args[pos] if pos < len(args) else ""
            if LITERALS_RE.fullmatch(arg):
                messages.append("".join(decode(b) for b in ONE_LITERAL_RE.findall(arg)))
                continue
            root = re.fullmatch(r"\s*(\w+)\s*(\[[^\]]*\])?\s*", arg)
            if root and root.group(1) in tables:
                continue
            # A field of a table of records whose texts are marked where the
            # table is written: {"name", N_("text")}.
            if (re.fullmatch(r"[\w\s\[\]]*(?:(?:\.|->)[\w\s\[\]]*)*(?:\.|->)\s*\w+\s*", arg)
                    and re.search(r"\{[^;{}]*\bN_\s*\(", text)):
                continue
            lineno = text.count("\n", 0, m.start()) + 1
            faults.append((lineno, "%s(%s)" % (m.group(1), arg.strip())))
    return messages, faults


def sources():
    return sorted(p for p in SRC.rglob("*") if p.suffix in (".cpp", ".h"))


def pot_messages(path):
    """Every msgid and msgid_plural of a .pot file, decoded."""
    found, current = set(), None
    for line in path.read_text(encoding="utf-8").splitlines():
        m = re.match(r'(msgid|msgid_plural|msgstr(?:\[\d+\])?)\s+"(.*)"$', line)
        if m:
            if current is not None:
                found.add(decode(current))
            current = m.group(2) if m.group(1).startswith("msgid") else None
        elif line.startswith('"') and current is not None:
            current += line[1:-1]
        else:
            if current is not None:
                found.add(decode(current))
            current = None
    if current is not None:
        found.add(decode(current))
    found.discard("")
    return found


@pytest.mark.parametrize("entry, marked", [
    ('TARVA_HELP(N_("Startup:\\n"))', True),
    ('TARVA_ROW("x", 0, value, "x", nullptr)', True),
    ('TARVA_OPTION(bool, x, false, cmd_boolean, plain,\n "x", 0, boolean,\n'
     ' N_("  --x    one\\n"\n    "       two\\n"))', True),
    ('TARVA_ROW("x", 0, value, "x", "unmarked\\n")', False),
    ('TARVA_SPECIAL("x", 0, no, nullptr, required, piece)', False),
    ('#define TARVA_HELP(text) text,', True),
])
def test_help_pieces_of_the_settings_list_are_marked(entry, marked):
    assert help_pieces_marked(entry) == marked


@pytest.mark.parametrize("snippet, messages, faults", [
    ('x = _("Saved %s.\\n");', ["Saved %s.\n"], []),
    ('x = _("two " "parts");', ["two parts"], []),
    ('n = ngettext("%d file", "%d files", k);', ["%d file", "%d files"], []),
    ('x = _(buf);', [], ["_(buf)"]),
    ('x = _(text.c_str());', [], ["_(text.c_str())"]),
    ('x = _("Saved " + name);', [], ['_("Saved " + name)']),
    ('n = ngettext(one, "%d files", k);', ["%d files"], ["ngettext(one)"]),
    ('const char *const t[] = { N_("a"), N_("b"), };\nx = _(t[i]);', ["a", "b"], []),
    ('const char *const t[] = { N_("a"), N_("b") };\nfor (const char *p : t) f(_(p));',
     ["a", "b"], []),
    ('const char *t[] = { "a", N_("b") };\nx = _(t[i]);', ["b"], ["_(t[i])"]),
    ('const row rows[] = { {"x", N_("a")} };\nx = _(rows[i].text); y = _(r->text);', ["a"], []),
    ('x = _(rows[i].text);', [], ["_(rows[i].text)"]),
    ('const row rows[] = { {"x", N_("a")} };\nx = _(r.name.c_str());', ["a"],
     ["_(r.name.c_str())"]),
    ('// _(buf) in a comment\nx = "_(buf) in a string";', [], []),
    ('#define _(s) gettext(s)', [], []),
    ('obj._(x); p->_(x);', [], []),
])
def test_scan_tells_literals_from_run_time_strings(snippet, messages, faults):
    found, bad = scan(snippet)
    assert found == messages
    assert [call for _, call in bad] == faults


def test_every_marked_message_is_a_literal():
    faults = []
    for path in sources():
        for line, call in scan(path.read_text(encoding="utf-8"))[1]:
            faults.append("%s:%d: %s" % (path.relative_to(ROOT), line, call))
    assert not faults, (
        "messages xgettext cannot extract (mark the literal with N_() where it "
        "is written, or pass the literal to _() itself):\n" + "\n".join(faults))


def test_template_holds_every_marked_message():
    pot = BUILD / "po" / "tarva.pot"
    assert pot.is_file(), "the build made no message template at %s" % pot
    in_pot = pot_messages(pot)
    marked = set()
    for path in sources():
        marked.update(m for m in scan(path.read_text(encoding="utf-8"))[0] if m)
    assert len(marked) > 100
    missing = sorted(marked - in_pot)
    assert not missing, "marked but not in tarva.pot: %r" % missing[:20]


def test_template_follows_the_sources(tmp_path):
    """The build's template has exactly what xgettext finds in today's
    sources: no message lost or left over because a file was not listed."""
    pot = BUILD / "po" / "tarva.pot"
    fresh = tmp_path / "fresh.pot"
    files = [str(p.relative_to(ROOT)) for p in sources()]
    subprocess.run(["xgettext", "--language=C++", "--from-code=UTF-8",
                    "--keyword=_", "--keyword=N_", "--keyword=ngettext:1,2",
                    "--output=" + str(fresh)] + files, cwd=ROOT, check=True)
    assert pot_messages(pot) == pot_messages(fresh)
    header = pot.read_text(encoding="utf-8")
    assert '"Project-Id-Version: tarva ' in header
    assert "#, c-format" in header
