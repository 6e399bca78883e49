#!/usr/bin/env bash
# Times `znhost convert` beside the WBMP readers people use today, on large files made for the
# purpose, and prints Markdown tables:
#   PBM: znhost, netpbm's wbmptopbm, ImageMagick's convert, GraphicsMagick's gm convert. Every
#        tool's PBM is compared with ours before anything is timed, byte for byte and then pixel
#        for pixel (without the bits that pad rows to whole bytes); a tool that refuses a file,
#        or writes other pixels, is not timed on it.
#   PNG: znhost beside ImageMagick and GraphicsMagick: time, file size, and whether the pixels
#        decode to ours.
#   Where znhost's time goes (perf, when it is installed): module, zlib, libpng, C library,
#        kernel.
#   Floor: znhost's PBM on standard output beside bench/pbm_floor (read 64 KiB, invert, write
#        64 KiB, built with -O3) on images of 8,000 x 8,000 and larger, with hyperfine.
#   Small: one 200 x 100 image to PBM, znhost beside wbmptopbm and the floor program: medians of
#        60 hyperfine runs each, in one hyperfine run.
#   Batch: 10,000 files of 120 x 90 random pixels to PBM and to PNG by one `znhost convert -o DIR`
#        (-j at its default, the number of cores, and on two cores), beside a shell loop of
#        wbmptopbm (and wbmptopbm | pnmtopng) and ImageMagick's mogrify over the same folder, every
#        output checked equal before timing.
# Runs are paired: each round runs every tool once on the same input, one after the other, and a
# tool's ratio is the median over rounds of its wall time over znhost's in the same round.
#
# Usage: bench/compare.sh [ROUNDS] [SECTION...]
#   ROUNDS: default 5. SECTION: peers (the PBM and PNG tables), profile, floor, small, batch;
#   default all. Needs about 1.5 GiB free in $TMPDIR.
# Every tool runs under a 600 s timeout and an 8 GiB address-space cap, with GraphicsMagick's
# and ImageMagick's pixel cache on disk capped at 4 GiB, so that a peer that needs more fails
# instead of exhausting the machine.
set -euo pipefail

rounds=${1:-5}
shift || true
sections=("$@")
((${#sections[@]})) || sections=(peers profile floor small batch)
wanted() { [[ " ${sections[*]} " == *" $1 "* ]]; }
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/bench
jobs=$(($(nproc) < 4 ? $(nproc) : 4))

# ImageMagick's own binary, not a wrapper of the same name that may stand earlier on PATH.
imagemagick=$(command -v convert-im6.q16 || true)
[[ -n $imagemagick ]] || imagemagick=/usr/bin/convert
mogrify=$(command -v mogrify-im6.q16 || true)
[[ -n $mogrify ]] || mogrify=/usr/bin/mogrify
for tool in wbmptopbm pnmtopng gm /usr/bin/time hyperfine taskset "$imagemagick" "$mogrify"; do
  command -v "$tool" >/dev/null || { echo "compare.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

echo "building znhost, make_wbmp, pbm_pixels and pbm_floor (Release) in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target znhost make_wbmp pbm_pixels pbm_floor znwbmp >/dev/null
znhost=$build/znhost
export ZNWBMP_MODULE=$build/znwbmp.so
cores=$(nproc)

work=$(mktemp -d "${TMPDIR:-/tmp}/znwbmp-compare.XXXXXX")
trap 'rm -rf "$work"' EXIT
export MAGICK_TMPDIR=$work MAGICK_TEMPORARY_PATH=$work MAGICK_LIMIT_DISK=4GiB MAGICK_DISK_LIMIT=4GiB

cap_kib=$((8 * 1024 * 1024))
timeout_s=600

# run OUT TOOL...: runs the tool once; OUT receives its standard output (or /dev/null).
# Sets status, wall (seconds), rss (KiB) and why (first line of its complaint).
run() {
  local out=$1
  shift
  rm -f "$work/time.log"
  local start=$EPOCHREALTIME
  set +e
  (ulimit -v "$cap_kib" && exec /usr/bin/time -v -o "$work/time.log" timeout "$timeout_s" "$@") \
    >"$out" 2>"$work/stderr"
  status=$?
  set -e
  local end=$EPOCHREALTIME
  wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
  rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.log" 2>/dev/null || true)
  rss=${rss:-0}
  why=$(grep -v '^\s*$' "$work/stderr" | grep -v '^\s*Command' | head -1 |
    sed -e "s|$work/||g" -e 's/^[a-z0-9.-]*\( convert\)\?: //' -e 's/ [`(].*//' -e 's/ columns x .*/ columns/' | cut -c1-60 || true)
  if ((status == 124)); then why="no result within $timeout_s s"; fi
  if ((status != 0)) && [[ -z $why ]]; then why="exit status $status"; fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
mib() { awk -v k="${1:-0}" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
digest() { md5sum | cut -d' ' -f1; }
pixels() { "$build/pbm_pixels" | cut -d' ' -f1,2; }

# The command that converts $1 to $2 for each tool; wbmptopbm writes to standard output.
tool_names=(znhost wbmptopbm imagemagick graphicsmagick)
declare -A label=([znhost]="znhost convert" [wbmptopbm]="netpbm wbmptopbm"
  [imagemagick]="ImageMagick convert" [graphicsmagick]="GraphicsMagick gm convert")
convert_with() {  # TOOL IN OUT
  case $1 in
    znhost) run /dev/null "$znhost" -q convert "$2" "$3" ;;
    wbmptopbm) run "$3" wbmptopbm "$2" ;;
    imagemagick) run /dev/null "$imagemagick" "$2" "$3" ;;
    graphicsmagick) run /dev/null gm convert "$2" "$3" ;;
  esac
}

# Times each tool of `timed` on IN, `rounds` times, each round pairing its run with znhost's;
# fills the caller's times, peak and ratios.
time_rounds() {  # LABEL IN OUT
  local round tool base=
  for ((round = 0; round < rounds; ++round)); do
    echo "timing $1, round $((round + 1)) of $rounds" >&2
    for tool in "${timed[@]}"; do
      convert_with "$tool" "$2" "$3"
      rm -f "$3"
      times[$tool]+="$wall "
      ((rss > ${peak[$tool]:-0})) && peak[$tool]=$rss
      [[ $tool == znhost ]] && base=$wall
      ratios[$tool]+="$(awk -v a="$wall" -v b="$base" 'BEGIN { print a / b }') "
    done
  done
}

if wanted peers || wanted profile || wanted floor; then
  echo "generating inputs in $work" >&2
  "$build/make_wbmp" random 8000 8000 1 "$work/random-8000x8000.wbmp"
  "$build/make_wbmp" random 16000 16000 4 "$work/random-16000x16000.wbmp"
  "$build/make_wbmp" random 65535 2000 2 "$work/random-65535x2000.wbmp"
  "$build/make_wbmp" random 65535 65535 3 "$work/random-65535x65535.wbmp"
  sample=$(find "$root/samples" -maxdepth 1 -name '*.wbmp' 2>/dev/null | sort | head -1 || true)
  if [[ -n $sample ]]; then
    read -r factor size < <("$build/make_wbmp" scale "$sample" 8000 "$work/drawing.wbmp")
    drawing_label="$(basename "$sample" .wbmp) x$factor, $size"
    [[ -s $work/drawing.wbmp ]] || { echo "compare.sh: cannot enlarge $sample" >&2; exit 1; }
  else
    "$build/make_wbmp" drawing 8000 6000 "$work/drawing.wbmp"
    drawing_label="drawing 8000x6000"
  fi
fi

pbm_files=(random-8000x8000 random-65535x2000 random-65535x65535)
png_files=(random-8000x8000 random-65535x2000 drawing)

# ---- PBM -----------------------------------------------------------------------------------
peers() {
echo
echo "### WBMP to PBM"
echo
echo "Median of $rounds paired rounds; 'x znhost' is the tool's wall time over znhost's."
echo
echo "| image | tool | result | wall time | x znhost | peak RSS |"
echo "|---|---|---|---:|---:|---:|"
for name in "${pbm_files[@]}"; do
  in=$work/$name.wbmp
  echo "checking $name" >&2
  convert_with znhost "$in" "$work/ours.pbm"
  ((status == 0)) || { echo "compare.sh: znhost failed on $name: $why" >&2; exit 1; }
  ours=$(digest <"$work/ours.pbm")
  our_pixels=$(pixels <"$work/ours.pbm")
  rm -f "$work/ours.pbm"
  declare -A result=() times=() ratios=() peak=()
  timed=(znhost)
  result[znhost]="same PBM (the reference)"
  peak[znhost]=$rss
  for tool in "${tool_names[@]:1}"; do
    convert_with "$tool" "$in" "$work/theirs.pbm"
    peak[$tool]=$rss
    if ((status != 0)); then
      result[$tool]="refused: $why"
    elif [[ $(digest <"$work/theirs.pbm") == "$ours" ]]; then
      result[$tool]="same PBM"
      timed+=("$tool")
    elif [[ $(pixels <"$work/theirs.pbm") == "$our_pixels" ]]; then
      result[$tool]="same pixels, other pad bits"
      timed+=("$tool")
    else
      result[$tool]="other pixels"
    fi
    rm -f "$work/theirs.pbm"
  done
  time_rounds "$name" "$in" "$work/out.pbm"
  dims=${name#random-}
  for tool in "${tool_names[@]}"; do
    if [[ ${result[$tool]} == same* ]]; then
      t=$(tr ' ' '\n' <<<"${times[$tool]}" | sed '/^$/d' | median)
      r=$(tr ' ' '\n' <<<"${ratios[$tool]}" | sed '/^$/d' | median)
      printf '| %s | %s | %s | %.3f s | %.1f | %s |\n' "$dims" "${label[$tool]}" "${result[$tool]}" \
        "$t" "$r" "$(mib "${peak[$tool]}")"
    else
      printf '| %s | %s | %s | | | %s |\n' "$dims" "${label[$tool]}" "${result[$tool]}" \
        "$(mib "${peak[$tool]}")"
    fi
  done
  unset result times ratios peak
done

# ---- PNG -----------------------------------------------------------------------------------
echo
echo "### WBMP to PNG"
echo
echo "Median of $rounds paired rounds. 'pixels' compares each PNG, decoded, with znhost's PBM."
echo
echo "| image | tool | wall time | x znhost | PNG size | x znhost | pixels | peak RSS |"
echo "|---|---|---:|---:|---:|---:|---|---:|"
png_tools=(znhost imagemagick graphicsmagick)
for name in "${png_files[@]}"; do
  in=$work/$name.wbmp
  dims=${name#random-}
  [[ $name == drawing ]] && dims=$drawing_label
  echo "checking $name as PNG" >&2
  convert_with znhost "$in" "$work/ours.pbm"
  our_pixels=$(pixels <"$work/ours.pbm")
  rm -f "$work/ours.pbm"
  declare -A result=() times=() ratios=() peak=() size=() same=()
  timed=()
  for tool in "${png_tools[@]}"; do
    convert_with "$tool" "$in" "$work/$tool.png"
    peak[$tool]=$rss
    if ((status != 0)); then
      result[$tool]="refused: $why"
      continue
    fi
    result[$tool]=ok
    timed+=("$tool")
    size[$tool]=$(stat -c %s "$work/$tool.png")
    same[$tool]=$([[ $(gm convert "$work/$tool.png" pbm:- | pixels) == "$our_pixels" ]] && echo same || echo differ)
    rm -f "$work/$tool.png"
  done
  time_rounds "$name as PNG" "$in" "$work/out.png"
  for tool in "${png_tools[@]}"; do
    if [[ ${result[$tool]} == ok ]]; then
      t=$(tr ' ' '\n' <<<"${times[$tool]}" | sed '/^$/d' | median)
      r=$(tr ' ' '\n' <<<"${ratios[$tool]}" | sed '/^$/d' | median)
      s=$(awk -v a="${size[$tool]}" -v b="${size[znhost]}" 'BEGIN { printf "%.3f", a / b }')
      printf '| %s | %s | %.3f s | %.1f | %s | %s | %s | %s |\n' "$dims" "${label[$tool]}" "$t" \
        "$r" "${size[$tool]}" "$s" "${same[$tool]}" "$(mib "${peak[$tool]}")"
    else
      printf '| %s | %s | %s | | | | | %s |\n' "$dims" "${label[$tool]}" "${result[$tool]}" \
        "$(mib "${peak[$tool]}")"
    fi
  done
  unset result times ratios peak size same
done
}

# ---- Where znhost's time goes ----------------------------------------------------------------
where_time_goes() {
echo
echo "### Where znhost's time goes"
echo
if ! perf record -q -e cpu-clock -o "$work/probe.perf" true >/dev/null 2>&1; then
  echo "perf is not available here; run znhost under valgrind --tool=callgrind instead."
  return 0
fi
echo "Share of CPU samples (perf, cpu-clock) by code: the module (znwbmp.so), zlib (libz), the"
echo "PNG encoder's filtering and packing (libpng), znhost and hostlib (znhost), the C library"
echo "(copies and stdio) and the kernel (reading, writing, page faults)."
echo
echo "| conversion | module | zlib | libpng | znhost | C library | kernel | other |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
profile() {  # LABEL IN OUT
  perf record -q -e cpu-clock -o "$work/znhost.perf" "$znhost" -q convert "$2" "$3" >/dev/null 2>&1
  rm -f "$3"
  perf report -i "$work/znhost.perf" --sort dso --stdio 2>/dev/null |
    awk -v label="$1" '
      /^ *[0-9.]+%/ {
        share = $1; sub(/%/, "", share); dso = $2
        if (dso ~ /znwbmp/) key = "module"
        else if (dso ~ /libz\./) key = "zlib"
        else if (dso ~ /libpng/) key = "libpng"
        else if (dso ~ /znhost/) key = "znhost"
        else if (dso ~ /libc\.|libstdc/) key = "libc"
        else if (dso ~ /kernel/) key = "kernel"
        else key = "other"
        part[key] += share
      }
      END {
        printf "| %s | %.1f%% | %.1f%% | %.1f%% | %.1f%% | %.1f%% | %.1f%% | %.1f%% |\n",
          label, part["module"], part["zlib"], part["libpng"], part["znhost"], part["libc"],
          part["kernel"], part["other"]
      }'
}
profile "65535x65535 to PBM" "$work/random-65535x65535.wbmp" "$work/out.pbm"
profile "8000x8000 to PNG" "$work/random-8000x8000.wbmp" "$work/out.png"
profile "65535x2000 to PNG" "$work/random-65535x2000.wbmp" "$work/out.png"
profile "$drawing_label to PNG" "$work/drawing.wbmp" "$work/out.png"
}

# ---- Beside the floor ------------------------------------------------------------------------
# hyperfine's medians for each command of one run, in order, in seconds.
medians() {  # CSV
  awk -F, 'NR > 1 { printf "%s ", $4 } END { print "" }' "$1"
}

floor() {
  echo
  echo "### znhost's PBM beside the floor"
  echo
  echo "Standard output to /dev/null; hyperfine -N, both commands in each of $rounds rounds; the times"
  echo "are the medians over rounds of each command's median, 'x floor' the median over rounds of"
  echo "the ratio of the two medians of the round."
  echo
  echo "| image | znhost convert --format pbm IN - | bench/pbm_floor IN | x floor |"
  echo "|---|---:|---:|---:|"
  local name runs round a b t z f r
  for name in random-8000x8000 random-16000x16000 random-65535x65535; do
    runs=20
    [[ $name == random-65535x65535 ]] && runs=3
    [[ $("$znhost" convert -q --format pbm "$work/$name.wbmp" - | pixels) == \
       $("$build/pbm_floor" "$work/$name.wbmp" | pixels) ]] ||
      echo "compare.sh: $name: the floor's pixels differ from znhost's" >&2
    z="" f="" r=""
    for ((round = 0; round < rounds; ++round)); do
      echo "timing $name beside the floor, round $((round + 1)) of $rounds" >&2
      hyperfine -N -w 2 -r "$runs" --output=null --export-csv "$work/floor.csv" \
        "$znhost convert -q --format pbm $work/$name.wbmp -" "$build/pbm_floor $work/$name.wbmp" \
        >/dev/null 2>&1
      read -r a b < <(medians "$work/floor.csv")
      z+="$a " f+="$b " r+="$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }') "
    done
    t=$(tr ' ' '\n' <<<"$z" | sed '/^$/d' | median)
    b=$(tr ' ' '\n' <<<"$f" | sed '/^$/d' | median)
    a=$(tr ' ' '\n' <<<"$r" | sed '/^$/d' | median)
    printf '| %s | %.1f ms | %.1f ms | %.2f |\n' "${name#random-}" "$(awk -v v="$t" 'BEGIN { print v * 1000 }')" \
      "$(awk -v v="$b" 'BEGIN { print v * 1000 }')" "$a"
  done
}

# ---- One small file --------------------------------------------------------------------------
small() {
  echo
  echo "### One small file"
  echo
  echo "A 200 x 100 image to PBM on standard output (to /dev/null): in each of $rounds rounds one hyperfine"
  echo "run (-N, 10 warm-up runs) of 60 runs of each command, in turn in another order; the medians"
  echo "over rounds of each command's median and of its ratio to wbmptopbm's in the same round."
  echo
  "$build/make_wbmp" random 200 100 5 "$work/small.wbmp"
  cmp -s <("$znhost" convert -q --format pbm "$work/small.wbmp" -) <(wbmptopbm "$work/small.wbmp") ||
    echo "compare.sh: small: znhost's PBM differs from wbmptopbm's" >&2
  local labels=("znhost convert -q --format pbm small.wbmp -" "wbmptopbm small.wbmp" "bench/pbm_floor small.wbmp")
  local commands=("$znhost convert -q --format pbm $work/small.wbmp -" "wbmptopbm $work/small.wbmp"
    "$build/pbm_floor $work/small.wbmp")
  local round i times ordered
  local -a all=("" "" "") ratio=("" "" "")
  for ((round = 0; round < rounds; ++round)); do
    echo "timing one small file, round $((round + 1)) of $rounds" >&2
    # Each round starts with another command, so that a slow spell does not always fall on one.
    ordered=()
    for i in 0 1 2; do ordered+=("${commands[$(((i + round) % 3))]}"); done
    hyperfine -N -w 10 -r 60 --output=null --export-csv "$work/small.csv" "${ordered[@]}" >/dev/null 2>&1
    read -r -a times < <(medians "$work/small.csv")
    local -a inOrder=()
    for i in 0 1 2; do inOrder[$(((i + round) % 3))]=${times[$i]}; done
    for i in 0 1 2; do
      all[$i]+="${inOrder[$i]} "
      ratio[$i]+="$(awk -v a="${inOrder[$i]}" -v b="${inOrder[1]}" 'BEGIN { print a / b }') "
    done
  done
  echo "| command | median | x wbmptopbm |"
  echo "|---|---:|---:|"
  for i in 0 1 2; do
    printf '| `%s` | %.2f ms | %.2f |\n' "${labels[$i]}" \
      "$(tr ' ' '\n' <<<"${all[$i]}" | sed '/^$/d' | median | awk '{ print $1 * 1000 }')" \
      "$(tr ' ' '\n' <<<"${ratio[$i]}" | sed '/^$/d' | median)"
  done
}

# ---- Many small files ------------------------------------------------------------------------
# batch_run LABEL OUTDIR COMMAND: runs COMMAND (a shell line) with OUTDIR empty; sets wall and
# rss (KiB, the largest process).
batch_run() {
  rm -rf "$2"
  mkdir -p "$2"
  /usr/bin/time -f '%e %M' -o "$work/batch-time.txt" bash -c "$3" >/dev/null 2>"$work/batch-err.txt" ||
    echo "compare.sh: $1 failed: $(head -1 "$work/batch-err.txt")" >&2
  read -r wall rss < "$work/batch-time.txt"
}

# The PBM and PNG outputs of a batch, each decoded by the same reader (GraphicsMagick), in one
# digest: equal digests, equal pixels in every file.
batch_digest() {  # DIR EXTENSION
  local normal=$work/normal
  rm -rf "$normal"
  mkdir -p "$normal"
  gm mogrify -output-directory "$normal" -format pgm "$1"/*."$2" 2>/dev/null
  (cd "$normal" && cat $(ls | sort) | md5sum | cut -d' ' -f1)
}

batch() {
  local count=${ZN_BATCH_FILES:-10000} in=$work/batch-in
  echo "generating $count images of 120 x 90" >&2
  rm -rf "$in"
  mkdir -p "$in"
  local i
  for ((i = 0; i < count; ++i)); do "$build/make_wbmp" random 120 90 $((1000 + i)) "$(printf '%s/%05d.wbmp' "$in" $i)"; done

  declare -A commands=(
    [znhost-pbm]="$znhost convert -q --format pbm -o OUT $in/*.wbmp"
    [znhost-2-pbm]="taskset -c 0,1 $znhost convert -q --format pbm -o OUT $in/*.wbmp"
    [netpbm-pbm]="for f in $in/*.wbmp; do n=\${f##*/}; wbmptopbm \"\$f\" > OUT/\${n%.wbmp}.pbm; done"
    [mogrify-pbm]="$mogrify -path OUT -format pbm $in/*.wbmp"
    [znhost-png]="$znhost convert -q -o OUT $in/*.wbmp"
    [znhost-2-png]="taskset -c 0,1 $znhost convert -q -o OUT $in/*.wbmp"
    [netpbm-png]="for f in $in/*.wbmp; do n=\${f##*/}; wbmptopbm \"\$f\" | pnmtopng > OUT/\${n%.wbmp}.png; done"
    [mogrify-png]="$mogrify -path OUT -format png $in/*.wbmp"
  )
  declare -A labels=(
    [znhost-pbm]="znhost convert -o DIR --format pbm ($cores cores)"
    [znhost-2-pbm]="the same on 2 cores (taskset -c 0,1)"
    [netpbm-pbm]="shell loop of wbmptopbm"
    [mogrify-pbm]="ImageMagick mogrify -format pbm (one run)"
    [znhost-png]="znhost convert -o DIR ($cores cores)"
    [znhost-2-png]="the same on 2 cores (taskset -c 0,1)"
    [netpbm-png]="shell loop of wbmptopbm piped to pnmtopng"
    [mogrify-png]="ImageMagick mogrify -format png (one run)"
  )
  echo
  echo "### Many small files"
  echo
  echo "$count files of 120 x 90 random pixels; median wall time of $rounds paired rounds (mogrify runs"
  echo "once: its PBM writer takes some 0.1 s a file); 'x znhost' is the tool's wall time over that of"
  echo "znhost on all $cores cores (in the same round); peak RSS is the largest process's."
  echo
  echo "| output | tool | result | wall time | x znhost | peak RSS |"
  echo "|---|---|---|---:|---:|---:|"
  local format tool key reference round out=$work/batch-out base
  for format in pbm png; do
    declare -A result=() times=() ratios=() peak=()
    # What every tool writes, against what znhost writes; mogrify's one run is also its timing.
    batch_run check "$out" "${commands[znhost-$format]//OUT/$out}"
    reference=$(batch_digest "$out" $format)
    for tool in znhost znhost-2 netpbm mogrify; do
      key=$tool-$format
      echo "checking $key" >&2
      batch_run "$key" "$out" "${commands[$key]//OUT/$out}"
      if [[ $tool == mogrify ]]; then
        times[$key]=$wall
        peak[$key]=$rss
      fi
      if [[ $(ls "$out" | wc -l) != "$count" ]]; then
        result[$key]="wrote $(ls "$out" | wc -l) files"
      elif [[ $(batch_digest "$out" $format) == "$reference" ]]; then
        result[$key]="same pixels"
      else
        result[$key]="other pixels"
      fi
    done
    for ((round = 0; round < rounds; ++round)); do
      echo "timing the batch to $format, round $((round + 1)) of $rounds" >&2
      for tool in znhost znhost-2 netpbm; do
        key=$tool-$format
        batch_run "$key" "$out" "${commands[$key]//OUT/$out}"
        [[ $tool == znhost ]] && base=$wall
        times[$key]+="$wall "
        ratios[$key]+="$(awk -v a="$wall" -v b="$base" 'BEGIN { print a / b }') "
        ((rss > ${peak[$key]:-0})) && peak[$key]=$rss
      done
    done
    base=$(tr ' ' '\n' <<<"${times[znhost-$format]}" | sed '/^$/d' | median)
    ratios[mogrify-$format]=$(awk -v a="${times[mogrify-$format]}" -v b="$base" 'BEGIN { print a / b }')
    for tool in znhost znhost-2 netpbm mogrify; do
      key=$tool-$format
      printf '| %s | %s | %s | %.2f s | %.1f | %s |\n' "${format^^}" "${labels[$key]}" "${result[$key]}" \
        "$(tr ' ' '\n' <<<"${times[$key]}" | sed '/^$/d' | median)" \
        "$(tr ' ' '\n' <<<"${ratios[$key]}" | sed '/^$/d' | median)" "$(mib "${peak[$key]}")"
    done
    unset result times ratios peak
  done
}

if wanted peers; then peers; fi
if wanted profile; then where_time_goes; fi
if wanted floor; then floor; fi
if wanted small; then small; fi
if wanted batch; then batch; fi
