# shellcheck shell=bash
# CTest's logs, for the steps that compare two runs of the suite. Source this file.
#
#   zn_skipped_tests LOG      the tests LOG's run reports Skipped, one a line, sorted
#   zn_tests_regex NAME...    a regular expression (ZN_TESTS) choosing exactly those tests

zn_skipped_tests() {
  sed -n '/^The following tests did not run:/,/^[^[:space:]]/ s/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' \
    "$1" | LC_ALL=C sort
}

zn_tests_regex() {
  local names
  names=$(printf '%s\n' "$@" | sed 's/[][\.^$*+?(){}|]/\\&/g' | paste -sd '|')
  echo "^($names)\$"
}
