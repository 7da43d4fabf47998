#!/usr/bin/env bash
# tolvex-resize against libvips' `vips resize` on one batch of photo-sized files, both held to
# the same CPUs, for JPEG and for PNG output. Prints the median wall and CPU times and the ratios.
#   usage: bench/batch_vs_vips.sh [BUILD] [CPUS] [FILES] [REPEATS] [FACTOR]
#   e.g.   bench/batch_vs_vips.sh build 4 24 5 0.5
# Extra tolvex-resize options go in TOLVEX_ARGS (e.g. TOLVEX_ARGS="--png-level 6"), the outputs
# to time in FORMATS (default "jpg png"). FIT=800 times thumbnails instead: tolvex-resize --fit 800
# against vipsthumbnail -s 800 (FACTOR is then unused).
# The inputs (plasma noise, 3000 x 2000 JPEGs: about as hard to compress as photos) are made
# once with ImageMagick and kept in BUILD/bench-batch/.
set -euo pipefail

build=${1:-build}
cpus=${2:-4}
count=${3:-24}
repeats=${4:-5}
factor=${5:-0.5}
tool=$build/tools/tolvex-resize
[[ -x $tool ]] || { echo "batch_vs_vips: build $tool first (make build)" >&2; exit 1; }
command -v vips >/dev/null || { echo "batch_vs_vips: needs vips (scripts/install-deps.sh bench)" >&2; exit 1; }
command -v convert >/dev/null || { echo "batch_vs_vips: needs ImageMagick's convert" >&2; exit 1; }

inputs=$build/bench-batch/inputs
mkdir -p "$inputs"
for ((i = 0; i < count; i++)); do
  file=$inputs/photo-$i.jpg
  [[ -s $file ]] || convert -seed "$((i + 1))" -size 3000x2000 plasma:fractal -blur 0x1 \
    -quality 92 "$file"
done
files=()
for ((i = 0; i < count; i++)); do files+=("$inputs/photo-$i.jpg"); done

# The first CPUS processors this shell may use, for both programs.
allowed=$(taskset -pc $$ | sed 's/.*: //')
cpu_list=$(python3 -c "
import sys
cpus = []
for part in sys.argv[1].split(','):
    a, _, b = part.partition('-')
    cpus += range(int(a), int(b or a) + 1)
print(','.join(map(str, cpus[:int(sys.argv[2])])))" "$allowed" "$cpus")

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

# Runs a command and appends its wall time and its processes' CPU time (user + system) to FILE.
timed() {  # FILE COMMAND...
  local file=$1 TIMEFORMAT='%R %U %S'
  shift
  { time "$@" 2>/dev/null; } 2>"$out/time"
  awk '{printf "%s %.3f\n", $1, $2 + $3}' "$out/time" >>"$file"
}

run_ours() {  # EXT
  rm -rf "$out/ours" && mkdir -p "$out/ours"
  # shellcheck disable=SC2086
  local size=(--zoom "$factor")
  [[ -n ${FIT:-} ]] && size=(--fit "$FIT")
  taskset -c "$cpu_list" "$tool" "${size[@]}" --format "$1" ${TOLVEX_ARGS:-} -o "$out/ours" \
    "${files[@]}"
}

# One vips process per file, CPUS at a time, each on one thread: vips' fastest way through a
# batch of whole files (running them one after another with CPUS threads each is slower).
run_vips() {  # EXT
  local options=""
  [[ $1 == jpg ]] && options="[Q=90,subsample-mode=on]"
  [[ $1 == webp ]] && options="[Q=90]"  # tolvex-resize's default -q
  rm -rf "$out/vips" && mkdir -p "$out/vips"
  if [[ -n ${FIT:-} ]]; then
    printf '%s\n' "${files[@]}" | VIPS_CONCURRENCY=1 taskset -c "$cpu_list" xargs -P "$cpus" -n 1 \
      vipsthumbnail -s "$FIT" -o "$out/vips/%s.$1$options"
    return
  fi
  printf '%s\n' "${files[@]}" | VIPS_CONCURRENCY=1 taskset -c "$cpu_list" xargs -P "$cpus" -I{} \
    sh -c 'vips resize "$1" "$2/$(basename "$1" .jpg).$3$4" "$5"' _ {} "$out/vips" "$1" "$options" "$factor"
}

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
column() { cut -d' ' -f"$1" "$2" | median; }

sizing="--zoom $factor"
[[ -n ${FIT:-} ]] && sizing="--fit $FIT against vipsthumbnail -s $FIT"
echo "batch: $count files of 3000 x 2000, $sizing, CPUs $cpu_list, median of $repeats," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wall: seconds for the batch; CPU: user + system seconds of all its processes"
printf '| output | tolvex-resize wall | vips wall | ratio | tolvex-resize CPU | vips CPU | ratio | tolvex-resize MB | vips MB |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for ext in ${FORMATS:-jpg png}; do
  : >"$out/ours.times"
  : >"$out/vips.times"
  for ((r = 0; r < repeats; r++)); do  # interleaved, so that both see the same load
    timed "$out/ours.times" run_ours "$ext"
    timed "$out/vips.times" run_vips "$ext"
  done
  ours=$(column 1 "$out/ours.times")
  theirs=$(column 1 "$out/vips.times")
  ours_cpu=$(column 2 "$out/ours.times")
  theirs_cpu=$(column 2 "$out/vips.times")
  ours_mb=$(du -sm "$out/ours" | cut -f1)
  vips_mb=$(du -sm "$out/vips" | cut -f1)
  printf '| %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s | %s |\n' "$ext" "$ours" "$theirs" \
    "$(echo "$ours / $theirs" | bc -l)" "$ours_cpu" "$theirs_cpu" \
    "$(echo "$ours_cpu / $theirs_cpu" | bc -l)" "$ours_mb" "$vips_mb"
done
