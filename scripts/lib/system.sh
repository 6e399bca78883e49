# shellcheck shell=bash
# Debian systems for the test steps: made with mmdebstrap from the Debian archive apt reaches,
# kept under build/systems, entered with bubblewrap, whose mounts end with its process. Source
# this file; ZN_ROOT is the checkout (scripts/test.sh sets it; else the one this file is in).
#
#   zn_packages RELEASE [LABEL...]     the packages a system of Debian RELEASE (12, 13, forky or
#                                      sid) needs to build and test: scripts/packages.txt's
#                                      unlabelled lines, those of each LABEL, and debian/control's
#                                      Build-Depends as that release's package build takes them
#   zn_profiles RELEASE                the build profiles of that release's package build
#   zn_system NAME RELEASE [PACKAGE...]
#                                      makes the system NAME, or reuses it when it was made with
#                                      the same release and packages; prints its root
#   zn_fresh_system NAME RELEASE [PACKAGE...]
#                                      the same, made anew from the cached image on every call
#   zn_image RELEASE [PACKAGE...]      the cached image (a tarball) of such a system, made when
#                                      missing (a second caller waits for the first); prints its
#                                      path
#   zn_step_system NAME                zn_system of a system the steps use (debian13, forky,
#                                      debian13-wine), with its release and packages
#   zn_step_images                     makes every image the steps use, in the order they come
#                                      to them
#   zn_run ROOT COMMAND...             runs COMMAND in the system at ROOT, as root, in /, with a
#                                      plain environment, its own /dev and /tmp, the machine's
#                                      network; with ZN_RUN_WHOLE_PROC=1, the machine's /proc
#                                      whole rather than one with parts covered read-only;
#                                      with ZN_RUN_SYS=1, the machine's /sys read-only;
#                                      ZN_REQUIRE_SANDBOX passed on
#   zn_logged ROOT LOG WHAT COMMAND...
#                                      zn_run with the output added to LOG; when COMMAND fails,
#                                      the log's end and "WHAT failed" on standard output
#   zn_copy_checkout DIR               copies the checkout's files (tracked and new, not ignored)
#                                      into DIR, made afresh
#
# An image is a tarball of the base system with its packages, cached per release and package
# list under build/systems/images, so that a system is downloaded once however often it is made;
# delete build/systems to take the archive's newest packages.

ZN_ROOT=${ZN_ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
zn_systems=$ZN_ROOT/build/systems

zn_codename() {
  case $1 in
    12) echo bookworm ;;
    13) echo trixie ;;
    forky | sid) echo "$1" ;;
    *) echo "system.sh: no Debian release $1 (12, 13, forky or sid)" >&2; return 1 ;;
  esac
}

# The releases in order, for the words NAME@RELEASE+ (that release and every later one).
zn_release_rank() {
  case $1 in
    12) echo 12 ;;
    13) echo 13 ;;
    forky) echo 14 ;;
    sid) echo 15 ;;
  esac
}

zn_packages() {
  local release=$1 rank
  shift
  zn_codename "$release" > /dev/null || return 1
  rank=$(zn_release_rank "$release")
  {
    awk -v labels=" $* " '
      /^#/ || /^[[:space:]]*$/ { next }
      /^[a-z0-9-]+:[[:space:]]/ {
        label = substr($1, 1, length($1) - 1)
        if (index(labels, " " label " ") == 0) next
        $1 = ""
      }
      { print }' "$ZN_ROOT/scripts/packages.txt" | tr -s ' \t' '\n\n'
    # Build-Depends as that release's package build takes them (build-packages.sh's profiles).
    # shellcheck disable=SC2046  # the profiles are words
    /usr/bin/python3 "$ZN_ROOT/scripts/lib/control.py" build-depends $(zn_profiles "$release")
  } | sed '/^$/d' | while IFS= read -r word; do
    local name=${word%@*} when=${word#*@}
    if [[ $word != *@* ]]; then
      echo "$name"
    elif [[ $when == *+ ]]; then
      (($(zn_release_rank "${when%+}") <= rank)) && echo "$name"
    elif [[ $when == "$release" ]]; then
      echo "$name"
    fi
  done | sort -u
}

# The build profiles of a release's package build: Debian 12 has no glycin, so its build leaves
# the glycin loader's package out; Debian 13 has glycin 1's client library, which the loader's
# tests then build against; later releases glycin 2's, the default.
zn_profiles() {
  case $1 in
    12) echo pkg.znwbmp.noglycin ;;
    13) echo pkg.znwbmp.glycin1 ;;
  esac
}

zn_image() {
  local release=$1 codename
  shift
  codename=$(zn_codename "$release") || return 1
  local key
  key=$(printf '%s\n' "$codename" "$@" | sort -u | sha256sum | cut -c1-16)
  local image=$zn_systems/images/$codename-$key.tar
  mkdir -p "$zn_systems/images"
  # One maker per image: a second caller waits for the first (test.sh makes them ahead).
  (
    flock 9
    [[ -f $image ]] && exit 0
    local include=()
    (($#)) && include=("--include=$(IFS=,; echo "$*")")
    # A package of another architecture (wine32:i386) brings that architecture in.
    if [[ " $* " == *:i386\ * ]]; then include+=("--architectures=amd64,i386"); fi
    echo "system.sh: making a Debian $release ($codename) image with ${#@} packages" >&2
    # --variant=apt: the Essential packages and apt only, so that what a package needs beyond
    # them shows. mmdebstrap installs no Recommends.
    # Testing and unstable Release files may be past their Valid-Until date.
    local valid=()
    [[ $release == forky || $release == sid ]] &&
      valid=(--aptopt='Acquire::Check-Valid-Until "false"')
    # dpkg without fsync (kept in the image, as Debian's container images have it): a throwaway
    # system needs no crash safety, and unpacking took twice as long with it.
    mmdebstrap --quiet --mode=unshare --variant=apt --dpkgopt=force-unsafe-io "${valid[@]}" \
      "${include[@]}" "$codename" "${image%.tar}.part.tar" >&2 || { rm -f "${image%.tar}.part.tar"; exit 1; }
    mv "${image%.tar}.part.tar" "$image"
  ) 9> "$image.lock" || return 1
  echo "$image"
}

# The systems of the steps by name: the release, then the packages beyond the base, a line each.
zn_step_contents() {
  case $1 in
    debian13) echo 13; zn_packages 13 sbuild ;;
    forky) echo forky; zn_packages forky ;;
    # Wine and the tests' peers alone (scripts/packages.txt's "wine10:" line), i386 beside amd64.
    debian13-wine)
      echo 13
      sed -n 's/^wine10://p' "$ZN_ROOT/scripts/packages.txt" | tr -s ' ' '\n' | sed '/^$/d'
      ;;
    *) echo "system.sh: no step system $1" >&2; return 1 ;;
  esac
}

zn_step_system() {
  local contents
  mapfile -t contents < <(zn_step_contents "$1")
  ((${#contents[@]})) || return 1
  zn_system "$1" "${contents[@]}"
}

zn_step_images() {
  local name contents
  # The Windows step's first, the base images of the doc step and the install tests, then the
  # package steps' own.
  for name in debian13-wine base:12 base:13 base:forky debian13 forky; do
    if [[ $name == base:* ]]; then
      contents=("${name#base:}")
    else
      mapfile -t contents < <(zn_step_contents "$name")
    fi
    ((${#contents[@]})) && zn_image "${contents[@]}" > /dev/null
  done
}

zn_system() {
  local name=$1 release=$2
  shift 2
  local image root=$zn_systems/$name
  image=$(zn_image "$release" "$@") || return 1
  if [[ ! -f $root/.zn-image || $(< "$root/.zn-image") != "$image" ]]; then
    zn_extract "$image" "$root" || return 1
  fi
  echo "$root"
}

zn_fresh_system() {
  # Without its mark, zn_system extracts the system anew.
  rm -f "$zn_systems/$1/.zn-image"
  zn_system "$@"
}

zn_extract() {
  local image=$1 root=$2
  # The mark goes first and comes last, so that a system cut short is never taken for whole.
  rm -f "$root/.zn-image"
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xf "$image" || return 1
  # apt inside resolves the archive's name as the machine does.
  cp -L /etc/resolv.conf "$root/etc/resolv.conf"
  echo "$image" > "$root/.zn-image"
}

zn_logged() {
  local root=$1 log=$2 what=$3
  shift 3
  if ! zn_run "$root" "$@" >> "$log" 2>&1; then
    tail -n 40 "$log"
    echo "$what failed; the whole output is in $log"
    return 1
  fi
}

zn_run() {
  local root=$1 node devices=()
  shift
  # A /dev of its own (with its own pseudo-terminals), holding the system's device nodes rather
  # than the machine's: what runs inside cannot replace the machine's /dev/full, nor see one that
  # something on the machine replaced.
  for node in null zero full random urandom tty; do
    devices+=(--dev-bind "$root/dev/$node" "/dev/$node")
  done
  # bubblewrap covers parts of a /proc of its own read-only; a sandbox made inside with a user
  # namespace (GNOME's thumbnail factory) then cannot mount a proc at all.
  local proc=(--proc /proc)
  [[ ${ZN_RUN_WHOLE_PROC:-} == 1 ]] && proc=(--bind /proc /proc)
  # sbuild's chroot binds /sys.
  [[ ${ZN_RUN_SYS:-} == 1 ]] && proc+=(--ro-bind /sys /sys)
  bwrap --bind "$root" / --dev /dev "${devices[@]}" "${proc[@]}" --perms 1777 --tmpfs /tmp \
    --die-with-parent --chdir / \
    /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    ${ZN_REQUIRE_SANDBOX:+ZN_REQUIRE_SANDBOX=$ZN_REQUIRE_SANDBOX} "$@"
}

zn_copy_checkout() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  git -C "$ZN_ROOT" ls-files -z --cached --others --exclude-standard |
    tar -C "$ZN_ROOT" --null -T - --ignore-failed-read -cf - 2> /dev/null | tar -C "$dir" -xf -
}
