# Shared by the znhost end-to-end tests. CTest sets ZNHOST (the built tool), ZNWBMP_MODULE (the
# module it loads), ZN_BUILD (the build folder, where the module files lie) and MAKE_TEST_WBMP
# (the helper that writes WBMP files through the project's encoder).
set -euo pipefail
: "${ZNHOST:?}" "${ZN_BUILD:?}" "${ZNWBMP_MODULE:?}" "${MAKE_TEST_WBMP:?}"
work=$(mktemp -d "${TMPDIR:-/tmp}/znhost-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# make_wbmp [--type T] [--integer-bytes N] [--rows text|hole|none] W H FILE: a WBMP whose rows
# hold varied bytes (the digits and newlines of 1, 2, 3, ...), unless --rows says otherwise.
make_wbmp() { "$MAKE_TEST_WBMP" "$@"; }

# The pixels of any netpbm image as plain PBM, for comparing images whatever their padding.
plain() { pnmtoplainpnm "$@"; }

# Runs a command on a terminal of its own (script gives it one); prints what the terminal showed.
on_terminal() { script -qec "$*" /dev/null < /dev/null; }

# needs_sandbox: the test needs bubblewrap's sandbox (a /dev or no /proc of its own), which a
# plain chroot cannot make.
needs_sandbox() {
  local why
  why=$(bwrap --bind / / --dev /dev --tmpfs /proc true 2>&1) && return 0
  no_sandbox "no sandbox can be made here: ${why:-bwrap failed}"
}

# without_proc DIR COMMAND...: COMMAND in DIR with an empty /proc and a /dev of its own.
without_proc() {
  local dir=$1
  shift
  bwrap --bind / / --dev /dev --tmpfs /proc --chdir "$dir" -- "$@"
}
# A sanitizer's runtime cannot start without /proc: those checks are for the plain builds.
proc_free_runs() {
  [[ -z ${ZN_SANITIZE:-} ]] && return 0
  echo "built with sanitizers: the checks without /proc are not run"
  return 1
}

# no_sandbox REASON: the test cannot make what it needs (root, other users, a sysctl, a namespace):
# skipped, saying why (CTest's SKIP_RETURN_CODE 77), or failed where ZN_REQUIRE_SANDBOX=1 asks for
# every sandbox to be made.
no_sandbox() {
  echo "SKIPPED: $1"
  [[ ${ZN_REQUIRE_SANDBOX:-} == 1 ]] && exit 1
  exit 77
}

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
