#!/usr/bin/env bash
# The packages are reproducible and lint clean, on both releases (scripts/lib/reproducible.sh):
# Debian 12's, which 90-packages.sh builds and tests in build/deb, here; Debian 13's, which
# 95-debian13.sh builds and tests in its system's /deb, inside that system. Run those first.
set -euo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
jobs=${ZN_JOBS:-$(nproc)}
source "$root/scripts/lib/system.sh"
trap 'echo "95-reproducible: failed at line $LINENO" >&2' ERR

"$root/scripts/lib/reproducible.sh" "$root/build/deb" "$root/build/reproducible" "$jobs"

system=$(zn_step_system debian13)
[[ -x $system/deb/src/scripts/lib/reproducible.sh ]] || {
  echo "95-reproducible: no Debian 13 build in $system/deb: scripts/steps/95-debian13.sh makes it" >&2
  exit 1
}
zn_run "$system" /deb/src/scripts/lib/reproducible.sh /deb /reproducible "$jobs"
