#!/usr/bin/env bash
# Which module znhost loads with nothing set: the one in the installed layout beside its own
# file (BIN/../LIB/znwbmp/), then the one beside it (a build tree), then the configured place;
# nothing from the current folder unless named so; only a regular file, and exactly the one named.
source "$(dirname "$0")/lib.sh"
needs_sandbox
: "${ZN_TOOL_TO_MODULE:?}"
cd "$work"
unset ZNWBMP_MODULE
module=$ZN_BUILD/${ZN_MODULE_FILE:?}
make_wbmp 31 7 ok.wbmp

# The build tree's own tool finds the module beside it.
"$ZNHOST" check ok.wbmp > /dev/null || fail "the build tree's znhost, nothing set"

# An installed layout under a prefix of its own, with a module that delivers a wrong row beside
# the tool: the layout's module is the one loaded, also through a link to the tool.
mkdir -p installed/bin "installed/bin/$ZN_TOOL_TO_MODULE" elsewhere beside
cp "$ZNHOST" installed/bin/znhost
cp "$module" "installed/bin/$ZN_TOOL_TO_MODULE/$ZN_MODULE_FILE"
cp "$ZN_BUILD/znwbmp_wrong_row.so" "installed/bin/$ZN_MODULE_FILE"
ln -s "$work/installed/bin/znhost" elsewhere/znhost
for tool in installed/bin/znhost elsewhere/znhost; do
  (cd / && "$work/$tool" check "$work/ok.wbmp" > /dev/null) || fail "$tool: not the layout's module"
done
cp "$ZNHOST" beside/znhost
cp "$module" "beside/$ZN_MODULE_FILE"
(cd / && "$work/beside/znhost" info "$work/ok.wbmp" > /dev/null) || fail "the module beside the tool"

# Nowhere: the message names every place looked at; without /proc the tool's own place is not
# known and is not guessed from the current folder, which holds a module here.
mkdir -p alone/bin
cp "$ZNHOST" alone/bin/znhost
if [[ -e $ZN_INSTALLED_MODULE ]]; then
  echo "a module is installed at $ZN_INSTALLED_MODULE: the messages without one are not checked"
else
  layout=$(realpath -m "$work/alone/bin/$ZN_TOOL_TO_MODULE/$ZN_MODULE_FILE")
  "$work/alone/bin/znhost" info ok.wbmp 2> err.txt && fail "ran without a module"
  [[ $(cat err.txt) == "znhost: cannot find the module: it is not at $layout, $work/alone/bin/$ZN_MODULE_FILE or $ZN_INSTALLED_MODULE, and ZNWBMP_MODULE is not set (use --module PATH)" ]] ||
    fail "no module: $(cat err.txt)"
  if proc_free_runs; then
    cp "$module" "$ZN_MODULE_FILE"
    without_proc "$work" "$work/beside/znhost" info ok.wbmp 2> err.txt &&
      fail "without /proc: loaded a module from the current folder"
    [[ $(cat err.txt) == "znhost: cannot find the module: it is not at $ZN_INSTALLED_MODULE, and ZNWBMP_MODULE is not set (use --module PATH)" ]] ||
      fail "without /proc: $(cat err.txt)"
    rm "$ZN_MODULE_FILE"
  fi
fi
if proc_free_runs; then
  without_proc "$work" env ZNWBMP_MODULE="$module" "$ZNHOST" info ok.wbmp > /dev/null ||
    fail "without /proc, ZNWBMP_MODULE set"
fi

# A name without a slash is a file in the current folder, even one named like a system library;
# what is not a regular file is refused at once.
cp "$module" zmod.so
cp "$module" libm.so.6
"$ZNHOST" --module zmod.so info ok.wbmp > /dev/null || fail "--module zmod.so"
ZNWBMP_MODULE=zmod.so "$ZNHOST" info ok.wbmp > /dev/null || fail "ZNWBMP_MODULE=zmod.so"
"$ZNHOST" --module libm.so.6 check ok.wbmp > out.txt 2>&1 || fail "--module libm.so.6: $(cat out.txt)"
rm zmod.so
"$ZNHOST" --module zmod.so info ok.wbmp 2> err.txt && fail "--module zmod.so, gone"
[[ $(cat err.txt) == "znhost: cannot load the module ./zmod.so: No such file or directory" ]] || fail "gone: $(cat err.txt)"
mkfifo fifo.so
for how in "--module fifo.so" "--module ./fifo.so"; do
  got=0
  timeout 10 "$ZNHOST" $how info ok.wbmp 2> err.txt || got=$?
  ((got == 1)) || fail "$how: exit $got"
  [[ $(cat err.txt) == "znhost: cannot load the module ./fifo.so: not a regular file" ]] || fail "$how: $(cat err.txt)"
done
got=0
ZNWBMP_MODULE=fifo.so timeout 10 "$ZNHOST" info ok.wbmp 2> err.txt || got=$?
((got == 1)) && [[ $(cat err.txt) == "znhost: cannot load the module ./fifo.so: not a regular file" ]] ||
  fail "ZNWBMP_MODULE=fifo.so: exit $got, $(cat err.txt)"
finish
