#!/bin/sh
# purge-check.sh PATHS PACKAGE...: run inside a test system. Purges the packages, then checks
# that dpkg knows none of them, that gdk-pixbuf's loader cache no longer lists the loader, and
# that no path in the file PATHS (every path the packages held) is left unless another package
# holds it or it is a folder holding something else, nor any file named after znwbmp outside
# /zn, the tests' own folder.
set -eu
paths=$1
shift
apt-get purge -y -q "$@"
for package in "$@"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2> /dev/null || true)
  case $status in
    "" | un*) ;;
    *) echo "$package is still known to dpkg as $status"; exit 1 ;;
  esac
done
cache=$(echo /usr/lib/*/gdk-pixbuf-2.0/2.10.0/loaders.cache)
[ -f "$cache" ] || { echo "no loader cache"; exit 1; }
if grep -F libpixbufloader-wbmp "$cache"; then echo "the loader is still in $cache"; exit 1; fi
left=$({
  while read -r path; do
    # A folder that still holds something (gdk-pixbuf's loaders.cache, made by its own
    # scripts, beside a loaders folder that went with the last loader) is left by dpkg as it
    # should be; what it held of ours is on the list itself.
    if [ -d "$path" ] && [ ! -L "$path" ] && [ -n "$(ls -A "$path")" ]; then continue; fi
    if [ -e "$path" ] || [ -L "$path" ]; then
      dpkg-query -S "$path" > /dev/null 2>&1 || echo "$path"
    fi
  done < "$paths"
  find / -xdev -path /zn -prune -o -name "*znwbmp*" -print
} | sort -u)
if [ -n "$left" ]; then echo "left after the purge:"; echo "$left"; exit 1; fi
