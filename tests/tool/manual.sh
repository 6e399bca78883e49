#!/usr/bin/env bash
# The manual page passes mandoc's checks and documents every command and option --help lists;
# the bash completion offers the commands, each command's options and the format names.
source "$(dirname "$0")/lib.sh"
cd "$work"
page=$ZN_BUILD/znhost.1

mandoc -Tlint -W warning "$page" > lint.txt 2>&1 || fail "mandoc -Tlint: $(cat lint.txt)"
[[ ! -s lint.txt ]] || fail "mandoc -Tlint: $(cat lint.txt)"
MANWIDTH=200 mandoc -Tascii "$page" | col -bx > page.txt
grep -q "znwbmp $ZN_VERSION" page.txt || fail "the page does not give version $ZN_VERSION"

"$ZNHOST" --help > help.txt
for option in $(grep -oE -- '(^| )--?[a-z][a-z-]*' help.txt | sort -u); do
  grep -qE -- "(^|[ ,])$option([ ,]|$)" page.txt || fail "the page does not document $option"
done
for command in convert info trace check; do
  grep -qE "^ +$command( |$)" page.txt || fail "the page does not describe $command"
done
for code in 0 1 2; do
  sed -n '/^EXIT STATUS/,/^[A-Z]/p' page.txt | grep -qE "^ +$code( |$)" || fail "exit status $code"
done
grep -q "ZNWBMP_MODULE" page.txt || fail "the page does not name ZNWBMP_MODULE"

# complete WORDS...: what the completion offers for the last word, one per line, sorted.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
           _znhost; printf "%s\n" "${COMPREPLY[@]}" | sort' \
    completion "$ZN_ROOT_DIR/tools/znhost.bash-completion" "$@"
}
[[ $(complete_words znhost "") == $'--help\n--module\n--quiet\n--version\n-h\n-q\ncheck\nconvert\ninfo\ntrace' ]] ||
  fail "completion of the command: $(complete_words znhost "")"
[[ $(complete_words znhost con) == convert ]] || fail "completion of con"
[[ $(complete_words znhost -q tr) == trace ]] || fail "completion after -q"
[[ $(complete_words znhost --module x.so c) == $'check\nconvert' ]] ||
  fail "completion after --module: $(complete_words znhost --module x.so c)"
[[ $(complete_words znhost convert --f) == --format ]] || fail "completion of --f"
[[ $(complete_words znhost convert --format "") == $'pbm\npng' ]] || fail "completion of --format"
[[ $(complete_words znhost convert -) == $'--format\n--help\n--jobs\n--module\n--output-dir\n--quiet\n--version\n-h\n-j\n-o\n-q' ]] ||
  fail "completion of convert's options: $(complete_words znhost convert -)"
[[ $(complete_words znhost info --) == $'--help\n--json\n--module\n--quiet\n--version' ]] ||
  fail "completion of info's options: $(complete_words znhost info --)"
[[ $(complete_words znhost trace --) == $'--end-of-row\n--help\n--module\n--quiet\n--save-at\n--version' ]] ||
  fail "completion of trace's options"
[[ $(complete_words znhost check --e) == --every ]] || fail "completion of check's options"
mkdir folder
touch picture.wbmp
[[ $(complete_words znhost info pic) == picture.wbmp ]] || fail "completion of a file"
[[ $(complete_words znhost convert -o fo) == folder ]] || fail "completion of -o"
[[ $(complete_words znhost convert -o pi) == "" ]] || fail "-o offers files"
finish
