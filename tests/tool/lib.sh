# Shared by the znhost end-to-end tests. CTest sets ZNHOST (the built tool) and ZN_BUILD (the
# build folder, where the module files lie).
set -euo pipefail
: "${ZNHOST:?}" "${ZN_BUILD:?}"
work=$(mktemp -d "${TMPDIR:-/tmp}/znhost-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# The bytes of a WBMP multi-byte integer.
mbint() {
  local value=$1 bytes
  bytes=$(printf '\\x%02x' $((value & 0x7F)))
  value=$((value >> 7))
  while ((value)); do
    bytes=$(printf '\\x%02x' $(((value & 0x7F) | 0x80)))$bytes
    value=$((value >> 7))
  done
  printf "$bytes"
}

# make_wbmp W H FILE: a type 0 WBMP whose rows hold varied bytes (digits and newlines of seq).
make_wbmp() {
  local width=$1 height=$2
  { printf '\x00\x00'; mbint "$width"; mbint "$height"
    head -c $((((width + 7) / 8) * height)) < <(seq 1 2000000); } > "$3"
}

# The pixels of any netpbm image as plain PBM, for comparing images whatever their padding.
plain() { pnmtoplainpnm "$@"; }

finish() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "all checks passed"
}
