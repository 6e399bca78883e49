#!/usr/bin/env bash
# The release is reproducible: the checkout's files, copied to another folder, built again with
# the same preset in another time zone, give the very bytes of the archives, the installer and
# SHA256SUMS the first build made. Only the release's own targets are built the second time.
#   rebuild_test.sh PRESET      (after the build and cpack of PRESET in build/PRESET)
set -euo pipefail
preset=$1
root=${ZN_ROOT:?}
first=$root/build/$preset/release
work=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-rebuild.XXXXXX")
trap 'rm -rf "$work"' EXIT
copy=$work/somewhere/else/znwbmp
mkdir -p "$copy"
(cd "$root" && git ls-files -z --cached --others --exclude-standard | xargs -0 cp --parents -t "$copy")
# The copy has no history: the commit's time comes as SOURCE_DATE_EPOCH, as a distribution's
# build would give it.
epoch=$(git -C "$root" log -1 --format=%ct)
(
  cd "$copy"
  export TZ=Asia/Tokyo SOURCE_DATE_EPOCH=$epoch
  cmake --preset "$preset" -DZN_BUILD_TESTS=OFF > /dev/null
  cmake --build --preset "$preset" -j "${ZN_JOBS:-2}" \
    --target znwbmp znwbmp_checked znwbmp_wic c_host_example > /dev/null
  cpack --preset "$preset" > /dev/null
)
second=$copy/build/$preset/release
for file in $(cd "$first" && ls ./*.zip ./*.exe SHA256SUMS); do
  cmp "$first/$file" "$second/$file" || { echo "rebuilt, ${file#./} differs"; exit 1; }
done
echo "built again elsewhere, in another time zone: the same archives, installer and SHA256SUMS"
