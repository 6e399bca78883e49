#!/usr/bin/env bash
# install-and-upgrade.sh RELEASE DIR: the packages built into DIR installed into a fresh Debian
# RELEASE system (install-test.sh), and 1.0.0's packages upgraded to them in another
# (release-packages.sh, upgrade-test.sh), the two at once: each is mostly apt and dpkg on one
# core, and one after the other left a core of two idle for their whole time. The install test's
# output follows the upgrade's; either failing fails the script.
set -uo pipefail
root=${ZN_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
release=$1
dir=$2

"$root/scripts/lib/install-test.sh" "$release" "$dir" > "$dir/install-test.log" 2>&1 &
installing=$!
old=$("$root/scripts/lib/release-packages.sh") &&
  "$root/scripts/lib/upgrade-test.sh" "$release" "$dir" "$old"
upgraded=$?
wait "$installing"
installed=$?
cat "$dir/install-test.log"
((installed == 0 && upgraded == 0))
