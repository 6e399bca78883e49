#!/bin/sh
# makensis as CPack runs it for the release. NSIS stores each file's time as local time: in UTC
# the installer does not depend on the build's time zone. CPack writes the options page's .ini
# file just before, at the time of the build: it gets the staged files' time (that of LICENSE).
for last; do :; done
case $last in
  *.nsi)
    dir=$(dirname "$last")
    for stamp in "$dir"/*/LICENSE; do
      [ -f "$stamp" ] && touch -r "$stamp" "$dir"/*.ini
      break
    done ;;
esac
TZ=UTC0 exec makensis "$@"
