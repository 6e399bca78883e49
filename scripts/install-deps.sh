#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need on this machine (Debian 12),
# when any is missing: scripts/packages.txt's lines for its release, "machine:" lines included.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/system.sh
release=$(. /etc/os-release && echo "${VERSION_ID:-}")
# The list below takes debian/control's Build-Depends, which scripts/lib/control.py reads with
# python3-debian: that one comes first.
if ! dpkg-query -W -f='${Status}' python3-debian 2> /dev/null | grep -q 'install ok installed'; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends python3-debian
fi
mapfile -t packages < <(zn_packages "$release" machine)
needs_i386=0
for p in "${packages[@]}"; do [[ $p == *:i386 ]] && needs_i386=1; done
if [[ $needs_i386 == 1 ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  rm -f /var/lib/apt/lists/lock.updated
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
