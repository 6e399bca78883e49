"""The manual page passes mandoc's checks and documents every command and option --help lists, and
no other option; the bash completion offers the commands, each command exactly the options --help
gives it, a value after each option that takes one, and the format names. --help is made from the
tool's option table, so an option added, renamed or removed there and not in the page or the
completion fails here."""

import os
import re
import subprocess

import pytest

from conftest import BUILD, ROOT, run, znhost

PAGE = BUILD / "znhost.1"
COMPLETION = ROOT / "tools/znhost.bash-completion"
VERSION = os.environ["ZN_VERSION"]


def read_help():
    """The commands and the option table as --help shows them:
    "  -o, --output-dir DIR      convert: write ..."."""
    text = znhost("--help").out
    section = lambda title: text.split(f"\n{title}:\n", 1)[1].split("\n\n", 1)[0].splitlines()
    commands = sorted({line.split()[0] for line in section("commands") if re.match(r"  [a-z]", line)})
    common, for_command, takes_value = [], {}, set()
    for line in section("options"):
        if not line.startswith("  -"):
            continue
        match = re.match(r"  (-([a-z]), )?(--[a-z-]+)( ([^ ]+))? +(([a-z]+): )?", line)
        assert match, f"an option line of --help: {line}"
        names = ([f"-{match[2]}"] if match[2] else []) + [match[3]]
        command = match[7]
        for name in names:
            if match[5]:
                takes_value.add(name)
            if command:
                assert command in commands, f"{name} belongs to no command: {line}"
                for_command.setdefault(command, []).append(name)
            else:
                common.append(name)
    return commands, common, for_command, takes_value


COMMANDS, COMMON, FOR_COMMAND, TAKES_VALUE = read_help()
ALL_OPTIONS = sorted(COMMON + [name for names in FOR_COMMAND.values() for name in names])


@pytest.fixture(scope="module")
def page():
    return subprocess.run(f"MANWIDTH=200 mandoc -Tascii {PAGE} | col -bx", shell=True, check=True,
                          stdout=subprocess.PIPE, text=True).stdout


def test_mandoc_lint():
    got = run(["mandoc", "-Tlint", "-W", "warning", PAGE], stderr=subprocess.STDOUT)
    assert (got.code, got.out) == (0, "")


def test_version(page):
    assert f"znwbmp {VERSION}" in page


def test_options_read_from_help():
    assert len(ALL_OPTIONS) >= 2, "no options read from --help"


def section(page, title):
    """The lines after the heading title, up to the next heading."""
    return re.search(rf"^{title}\n(.*?)(?=^[A-Z])", page, re.M | re.S)[1]


# The page's options: the first words of each entry of OPTIONS, "-o dir, --output-dir dir".
def test_page_options(page):
    documented = set()
    for line in section(page, "OPTIONS").splitlines():
        if re.match(r"     -", line):
            head = re.split(r"  ", line.strip(), maxsplit=1)[0]
            documented |= {m[1] for m in re.finditer(r"(?:^|, )(--?[a-z][a-z-]*)", head)}
    assert sorted(set(ALL_OPTIONS) - documented) == [], "the page does not document these"
    assert sorted(documented - set(ALL_OPTIONS)) == [], "the page documents options --help lacks"


@pytest.mark.parametrize("command", COMMANDS)
def test_page_describes(page, command):
    assert re.search(rf"^ +{command}( |$)", page, re.M)


@pytest.mark.parametrize("code", ["0", "1", "2"])
def test_page_exit_status(page, code):
    assert re.search(rf"^ +{code}( |$)", section(page, "EXIT STATUS"), re.M)


def test_page_names_the_variable(page):
    assert "ZNWBMP_MODULE" in page


def complete(*words, cwd=None):
    """What the completion offers for the last word, sorted."""
    script = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _znhost; '
              'printf "%s\\n" "${COMPREPLY[@]}"')
    got = subprocess.run(["bash", "-c", script, "completion", COMPLETION, *words], cwd=cwd,
                         stdout=subprocess.PIPE, text=True, check=True).stdout
    return sorted(line for line in got.splitlines() if line)


def test_complete_command():
    assert complete("znhost", "") == sorted(COMMON + COMMANDS)


def test_complete_options():
    assert complete("znhost", "-") == sorted(COMMON)


@pytest.mark.parametrize("command", COMMANDS)
def test_complete_command_options(command):
    assert complete("znhost", command, "-") == sorted(COMMON + FOR_COMMAND.get(command, []))


# After an option that takes a value, the next word is its value, not the command.
@pytest.mark.parametrize("option", ALL_OPTIONS)
def test_complete_after(option):
    if option in TAKES_VALUE:
        assert "convert" in complete("znhost", option, "info", ""), \
            f"the completion takes the value of {option} for the command"
    else:
        assert complete("znhost", option, "info", "-") == sorted(COMMON + FOR_COMMAND.get("info", [])), \
            f"the completion takes the word after {option} for its value"


COMPLETIONS = [
    (["con"], ["convert"]), (["-q", "tr"], ["trace"]), (["--module", "x.so", "c"], ["check", "convert"]),
    (["convert", "--f"], ["--format"]), (["convert", "--format", ""], ["pbm", "png"]),
    (["info", "pic"], ["picture.wbmp"]), (["convert", "-o", "fo"], ["folder"]),
    (["convert", "-o", "pi"], []),
]


@pytest.mark.parametrize("words,offered", COMPLETIONS,
                         ids=[" ".join(repr(w) if w == "" else w for w in words)
                              for words, _ in COMPLETIONS])
def test_complete(folder, words, offered):
    (folder / "folder").mkdir(exist_ok=True)
    (folder / "picture.wbmp").touch()
    assert complete("znhost", *words, cwd=folder) == offered
