# shellcheck shell=bash
# CTest's logs, for the steps that compare two runs of the suite. Source this file.
#
#   zn_skipped_tests LOG      the tests LOG's run reports Skipped, one a line, sorted
#   zn_failed_lines LOG       each test LOG's run reports failed, with its own last lines (in a
#                             verbose parallel run, CTest leads each test's lines with its number)
#   zn_tests_regex NAME...    a regular expression (ZN_TESTS) choosing exactly those tests

zn_skipped_tests() {
  sed -n '/^The following tests did not run:/,/^[^[:space:]]/ s/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' \
    "$1" | LC_ALL=C sort
}

zn_failed_lines() {
  local number
  sed -n '/^The following tests FAILED:/,/^[^[:space:]]/ s/^[[:space:]]*\([0-9]*\) - .*/\1/p' "$1" |
    while read -r number; do
      echo "--- test $number, its last lines:"
      grep "^$number: " "$1" | tail -n 60
    done
}

zn_tests_regex() {
  local names
  names=$(printf '%s\n' "$@" | sed 's/[][\.^$*+?(){}|]/\\&/g' | paste -sd '|')
  echo "^($names)\$"
}
