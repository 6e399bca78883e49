# shellcheck shell=bash
# What the test command needs of the machine, checked before any step runs, each missing need
# named with what wants it: root, user namespaces, device nodes on the checkout's filesystem,
# the Debian archive over the network, room under build/. Source this file and call zn_needs.

# Room the test command's trees and Debian systems take under build/, in GiB.
zn_needed_gib=14

zn_need_fail() {
  echo "test.sh: $*" >&2
  zn_needs_missing=$((zn_needs_missing + 1))
}

zn_needs() {
  local build=$ZN_ROOT/build probe why
  zn_needs_missing=0
  if ((EUID != 0)); then
    zn_need_fail "not root: the packages are installed with apt and the Debian systems entered as root"
    return 1
  fi
  if ! why=$(unshare --user --map-root-user true 2>&1); then
    zn_need_fail "no user namespaces here (${why:-unshare failed}): glycin's sandbox, GNOME's" \
      "thumbnail factory, znhost's private /dev and no-/proc tests and mmdebstrap's unshare mode" \
      "make them (sysctl user.max_user_namespaces, kernel.unprivileged_userns_clone, a" \
      "container's seccomp profile)"
  fi
  mkdir -p "$build"
  probe=$build/.zn-device-probe
  rm -f "$probe"
  if ! mknod "$probe" c 1 3 2> /dev/null || ! (: > "$probe") 2> /dev/null; then
    zn_need_fail "no device nodes on the checkout's filesystem ($(findmnt -n -o TARGET,OPTIONS -T "$build" 2> /dev/null)):" \
      "the Debian systems under build/systems hold their own /dev/null, which a nodev mount" \
      "refuses; clone the checkout onto a filesystem mounted without nodev"
  fi
  rm -f "$probe"
  # Straight to the archive, unless apt goes through a proxy.
  if ! apt-config dump 2> /dev/null | grep -qi '::proxy "[^"]' &&
    ! timeout 20 bash -c 'exec 3<> /dev/tcp/deb.debian.org/80' 2> /dev/null; then
    zn_need_fail "no connection to the Debian archive (deb.debian.org, port 80): the packages and" \
      "the Debian 12, 13 and forky systems come from it"
  fi
  local free used
  free=$(df -P -BG "$build" | awk 'NR == 2 { sub(/G$/, "", $4); print $4 }')
  used=$(du -s -BG "$build" 2> /dev/null | awk '{ sub(/G$/, "", $1); print $1 }')
  if ((free + used < zn_needed_gib)); then
    zn_need_fail "${free} GiB free under build/ (${used} GiB there already): the test command's" \
      "build trees and Debian systems take about $zn_needed_gib GiB"
  fi
  ((zn_needs_missing == 0))
}
