#!/usr/bin/env bash
# The manual page passes mandoc's checks and documents every command and option --help lists, and
# no other option; the bash completion offers the commands, each command exactly the options
# --help gives it, a value after each option that takes one, and the format names. --help is made
# from the tool's option table, so an option added, renamed or removed there and not in the page
# or the completion fails here.
source "$(dirname "$0")/lib.sh"
cd "$work"
page=$ZN_BUILD/znhost.1

mandoc -Tlint -W warning "$page" > lint.txt 2>&1 || fail "mandoc -Tlint: $(cat lint.txt)"
[[ ! -s lint.txt ]] || fail "mandoc -Tlint: $(cat lint.txt)"
MANWIDTH=200 mandoc -Tascii "$page" | col -bx > page.txt
grep -q "znwbmp $ZN_VERSION" page.txt || fail "the page does not give version $ZN_VERSION"

"$ZNHOST" --help > help.txt
# The option table as --help shows it: "  -o, --output-dir DIR      convert: write ...".
commands=$(sed -n '/^commands:/,/^$/p' help.txt | grep -E '^  [a-z]' | awk '{ print $1 }' | sort -u)
declare -A for_command=() takes_value=()
common=""
while IFS= read -r line; do
  [[ $line =~ ^\ \ (-([a-z]),\ )?(--[a-z-]+)(\ ([^ ]+))?\ +(([a-z]+):\ )? ]] ||
    fail "an option line of --help: $line"
  names="${BASH_REMATCH[2]:+-${BASH_REMATCH[2]} }${BASH_REMATCH[3]}"
  command=${BASH_REMATCH[7]}
  for name in $names; do
    [[ -n ${BASH_REMATCH[5]} ]] && takes_value[$name]=1
    if [[ -z $command ]]; then
      common+=" $name"
    else
      grep -qx "$command" <<< "$commands" || fail "$name belongs to no command: $line"
      for_command[$command]+=" $name"
    fi
  done
done < <(sed -n '/^options:/,/^$/p' help.txt | grep -E '^  -')
sorted() { printf '%s\n' "$@" | sed '/^$/d' | sort; }
all_options=$(sorted $common ${for_command[@]})
[[ $(wc -l <<< "$all_options") -ge 2 ]] || fail "no options read from --help"

# The page's options: the first words of each entry of OPTIONS, "-o dir, --output-dir dir".
page_options=$(sed -n '/^OPTIONS/,/^[A-Z]/p' page.txt | grep -E '^     -' | sed -E 's/^ +//; s/  .*//' |
  grep -oE -- '(^|, )--?[a-z][a-z-]*' | sed 's/^, //' | sort -u)
missing=$(comm -23 <(echo "$all_options") <(echo "$page_options"))
extra=$(comm -13 <(echo "$all_options") <(echo "$page_options"))
[[ -z $missing ]] || fail "the page does not document: $missing"
[[ -z $extra ]] || fail "the page documents options --help does not list: $extra"
for command in $commands; do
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
[[ $(complete_words znhost "") == "$(sorted $common $commands)" ]] ||
  fail "completion of the command: $(complete_words znhost "")"
[[ $(complete_words znhost -) == "$(sorted $common)" ]] || fail "completion of the options: $(complete_words znhost -)"
for command in $commands; do
  offered=$(complete_words znhost "$command" -)
  [[ $offered == "$(sorted $common ${for_command[$command]:-})" ]] ||
    fail "completion of $command's options: $(diff <(sorted $common ${for_command[$command]:-}) <(echo "$offered") | grep '^[<>]' | tr '\n' ' ')"
done
# After an option that takes a value, the next word is its value, not the command.
for option in $all_options; do
  offered=$(complete_words znhost "$option" info "")
  if [[ -n ${takes_value[$option]:-} ]]; then
    grep -qx convert <<< "$offered" || fail "the completion takes the value of $option for the command"
  else
    [[ $(complete_words znhost "$option" info -) == "$(sorted $common ${for_command[info]:-})" ]] ||
      fail "the completion takes the word after $option for its value"
  fi
done
[[ $(complete_words znhost con) == convert ]] || fail "completion of con"
[[ $(complete_words znhost -q tr) == trace ]] || fail "completion after -q"
[[ $(complete_words znhost --module x.so c) == $'check\nconvert' ]] ||
  fail "completion after --module: $(complete_words znhost --module x.so c)"
[[ $(complete_words znhost convert --f) == --format ]] || fail "completion of --f"
[[ $(complete_words znhost convert --format "") == $'pbm\npng' ]] || fail "completion of --format"
mkdir folder
touch picture.wbmp
[[ $(complete_words znhost info pic) == picture.wbmp ]] || fail "completion of a file"
[[ $(complete_words znhost convert -o fo) == folder ]] || fail "completion of -o"
[[ $(complete_words znhost convert -o pi) == "" ]] || fail "-o offers files"
finish
