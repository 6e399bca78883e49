#!/usr/bin/env bash
# What convert does among several users (run as root, which makes the files and runs the tool as
# uids 2001 and 2002 with setpriv): a replaced file keeps its access control list and user.*
# attributes; a link another user planted in a sticky folder is followed only as far as the
# kernel's fs.protected_symlinks lets it; another user's file in a sticky folder is not replaced;
# a folder it cannot write is named.
source "$(dirname "$0")/lib.sh"
((EUID == 0)) || no_sandbox "needs root, to make files of other users and run as them"
command -v setpriv > /dev/null || no_sandbox "needs setpriv (util-linux), to run as other users"
command -v setfacl > /dev/null || no_sandbox "needs setfacl and getfacl (acl)"
cd "$work"
chmod 755 "$work"
as() {
  local uid=$1
  shift
  setpriv --reuid "$uid" --regid "$uid" --clear-groups -- "$@"
}
as 2001 test -x "$ZNHOST" || no_sandbox "uid 2001 cannot run $ZNHOST (a folder above it is private)"

make_wbmp 31 7 one.wbmp
chmod 644 one.wbmp
"$ZNHOST" convert one.wbmp ref.png

# An access control list and user.* attributes, kept; the mode's group bits (the list's mask)
# give group 1234 nothing it did not have.
echo s > a.png
chown 0:1234 a.png
chmod 600 a.png
setfacl -m u:2001:r a.png
/usr/bin/python3 -c 'import os; os.setxattr("a.png", "user.origin", b"camera")'
before=$(getfacl -cp a.png)
"$ZNHOST" convert one.wbmp a.png || fail "ACL: convert"
cmp -s a.png ref.png || fail "ACL: a.png was not replaced"
[[ $(getfacl -cp a.png) == "$before" ]] || fail "ACL: $before became $(getfacl -cp a.png)"
[[ $(stat -c '%A %u %g' a.png) == "-rw-r----- 0 1234" ]] || fail "ACL: $(stat -c '%A %u %g' a.png)"
[[ $(/usr/bin/python3 -c 'import os; print(os.getxattr("a.png", "user.origin").decode())') == camera ]] ||
  fail "ACL: user.origin was not kept"
as 2001 cat a.png | cmp -s - ref.png || fail "ACL: user 2001 lost access"
# Where the new file cannot take the list, the old file stays as it was, list and all. (A
# sanitizer's runtime must come first among the libraries: the plain builds only.)
if [[ -z ${ZN_SANITIZE:-} ]]; then
  echo s > b.png
  setfacl -m u:2001:r b.png
  before=$(getfacl -cp b.png)
  got=0
  LD_PRELOAD=$ZN_NO_SETXATTR "$ZNHOST" convert one.wbmp b.png 2> err.txt || got=$?
  ((got == 1)) || fail "ACL not settable: exit $got"
  [[ $(cat err.txt) == "znhost: b.png: cannot keep its access control list" ]] ||
    fail "ACL not settable: $(cat err.txt)"
  [[ $(cat b.png) == s && $(getfacl -cp b.png) == "$before" ]] || fail "ACL not settable: b.png changed"
  [[ -z $(find . -maxdepth 1 -name '.*.znhost-*') ]] || fail "ACL not settable: temporary file left"
fi
# A folder's default list gives the temporary file entries the replaced file did not have: gone.
mkdir defaults
setfacl -d -m u:2001:rw defaults
echo s > defaults/plain.png
setfacl -b defaults/plain.png
chmod 644 defaults/plain.png
"$ZNHOST" convert one.wbmp defaults/plain.png || fail "default ACL: convert"
[[ -z $(getfacl -cps defaults/plain.png) && $(stat -c %a defaults/plain.png) == 644 ]] ||
  fail "default ACL: the replaced file gained $(getfacl -cp defaults/plain.png)"

# A file the user may write, in a folder it may not: the folder is named.
mkdir ro
echo old > ro/x.png
chmod 666 ro/x.png
chmod 555 ro
got=0
as 2001 "$ZNHOST" convert one.wbmp ro/x.png 2> err.txt || got=$?
((got == 1)) || fail "read-only folder: exit $got"
[[ $(cat err.txt) == "znhost: ro/x.png: cannot write: cannot make a file in the folder ro: Permission denied" ]] ||
  fail "read-only folder: $(cat err.txt)"
[[ $(cat ro/x.png) == old ]] || fail "read-only folder: x.png changed"

# Another user's file in a sticky world-writable folder, writable by all: not replaced.
mkdir -m 1777 sticky
echo old > sticky/theirs.png
chown 2002:2002 sticky/theirs.png
chmod 666 sticky/theirs.png
as 2001 "$ZNHOST" convert one.wbmp sticky/theirs.png 2> err.txt && fail "sticky: another user's file was replaced"
[[ $(cat sticky/theirs.png) == old && $(stat -c %u sticky/theirs.png) == 2002 ]] || fail "sticky: theirs.png changed"
[[ -z $(find sticky -name '.*.znhost-*') ]] || fail "sticky: temporary files left"

# A link uid 2001 planted in the sticky folder, to a file of uid 2002, who converts to the link:
# with fs.protected_symlinks the kernel does not follow it for 2002, and nothing is written.
# Where the machine has the protection off, the test command (ZN_REQUIRE_SANDBOX=1) turns it on
# for this check alone and puts it back however the script ends; a package build never does.
protected_symlinks=/proc/sys/fs/protected_symlinks
if [[ $(cat "$protected_symlinks" 2> /dev/null) == 0 && ${ZN_REQUIRE_SANDBOX:-} == 1 ]]; then
  trap 'echo 0 > "$protected_symlinks"; rm -rf "$work"' EXIT
  trap 'exit 1' INT TERM HUP
  { echo 1 > "$protected_symlinks"; } 2> /dev/null || true
fi
if [[ $(cat "$protected_symlinks" 2> /dev/null) == 1 ]]; then
  mkdir victimdir
  echo precious > victimdir/precious.png
  chown -R 2002:2002 victimdir
  as 2001 ln -s ../victimdir/precious.png sticky/evil.png
  got=0
  as 2002 "$ZNHOST" convert one.wbmp sticky/evil.png 2> err.txt || got=$?
  ((got == 1)) || fail "planted link: exit $got"
  [[ $(cat err.txt) == "znhost: sticky/evil.png: cannot write: Permission denied" ]] || fail "planted link: $(cat err.txt)"
  [[ $(cat victimdir/precious.png) == precious ]] || fail "planted link: precious.png was replaced"
  [[ $(readlink sticky/evil.png) == ../victimdir/precious.png ]] || fail "planted link: the link changed"
  # uid 2002's own link there is followed as before.
  as 2002 ln -s ../victimdir/precious.png sticky/mine.png
  as 2002 "$ZNHOST" convert one.wbmp sticky/mine.png || fail "own link in the sticky folder"
  cmp -s victimdir/precious.png ref.png || fail "own link: the file it leads to was not replaced"
else
  finish
  no_sandbox "needs fs.protected_symlinks=1 for the planted link (sysctl -w fs.protected_symlinks=1); the rest passed"
fi
finish
