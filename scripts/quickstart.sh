#!/usr/bin/env bash
# The first command for a new user (Debian 12, as root): installs only what building and running
# znhost needs (the first two sections of scripts/packages.txt), builds the module and znhost,
# converts the sample image to PNG, says where the PNG is, and ends with a znhost command that
# works as printed. Package and build output goes to logs under build/quickstart, named when a
# step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/quickstart
mkdir -p "$out"
rm -f "$out/apt.log" "$out/build.log"

# step LOG COMMAND...: runs quietly, adding to LOG; on failure shows its end and names it.
step() {
  local log=$out/$1
  shift
  if ! "$@" >> "$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "quickstart: failed; the whole output is in $PWD/$log" >&2
    exit 1
  fi
}

mapfile -t packages < <(awk '!body { body = /^$/; next } /^#/ { section++; next } section <= 2' scripts/packages.txt | tr ' ' '\n' | sed '/^$/d')
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing ${missing[*]} (log: $out/apt.log)"
  export DEBIAN_FRONTEND=noninteractive
  step apt.log apt-get update -q
  step apt.log apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

echo "building the module and znhost (log: $out/build.log)"
step build.log cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZN_BUILD_TESTS=OFF
step build.log cmake --build "$out" -j "$(nproc)" --target znwbmp znhost

# The tool finds the module beside it, with nothing set: each command is shown as it runs, to be
# typed again as it is.
unset ZNWBMP_MODULE
show() {
  echo "\$ $*"
  "$@"
}
show "$out/znhost" convert samples/hello.wbmp "$out/hello.png"
echo "PNG written to $PWD/$out/hello.png"
show "$out/znhost" info samples/hello.wbmp
