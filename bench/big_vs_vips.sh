#!/usr/bin/env bash
# tolvex-resize against libvips on three large files, both held to the same CPUs: a 20000 x 20000
# RGB PNG to 2000 x 2000 and a 50000 x 45000 grey PNG to 1000 x 900 against `vips thumbnail`,
# a 30000 x 20000 JPEG to 3000 x 2000 against `vips resize` (vips thumbnail shrinks a JPEG while
# decoding it, which gives other pixels). Prints the median wall time and the peak resident
# memory of each, and whether tolvex-resize's PNG holds the bytes of the whole-image engine
# (checked where the input fits in one bitmap, else in strips of rows where the input's height is
# a whole number of times the output's).
#   usage: bench/big_vs_vips.sh [BUILD] [CPUS] [REPEATS]
# The inputs are made once by bench/big_inputs.sh in BUILD/bench-big/ (about 1 GB).
set -euo pipefail

build=${1:-build}
cpus=${2:-4}
repeats=${3:-3}
tool=$build/tools/tolvex-resize
check=$build/tests/whole_image_check
[[ -x $tool && -x $check ]] || { echo "big_vs_vips: build $tool first (make build)" >&2; exit 1; }
command -v vips >/dev/null || { echo "big_vs_vips: needs vips (scripts/install-deps.sh bench)" >&2; exit 1; }
here=$(dirname "$0")
inputs=$build/bench-big
"$here/big_inputs.sh" "$inputs"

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

# Runs a command on the CPUs and appends its wall seconds and peak resident MB to FILE.
measured() {  # FILE COMMAND...
  local file=$1
  shift
  /usr/bin/time -f '%e %M' -o "$out/time" taskset -c "$cpu_list" "$@" >/dev/null 2>&1
  awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$out/time" >>"$file"
}

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
column() { cut -d' ' -f"$1" "$2" | median; }

echo "big files: CPUs $cpu_list, median of $repeats, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "wall: seconds; peak: resident MB (the largest of the run)"
printf '| file | tolvex-resize wall | libvips wall | ratio | tolvex-resize peak | libvips peak | libvips command | bytes |\n'
printf '|---|---|---|---|---|---|---|---|\n'
while read -r name size width height out_ext vips_command; do
  : >"$out/ours.times"
  : >"$out/vips.times"
  for ((r = 0; r < repeats; r++)); do  # interleaved, so that both see the same load
    measured "$out/ours.times" "$tool" --size "$size" "$inputs/$name" "$out/ours.$out_ext"
    if [[ $vips_command == thumbnail ]]; then
      measured "$out/vips.times" vips thumbnail "$inputs/$name" "$out/vips.$out_ext" "$width" \
        --height "$height" --size force
    else
      measured "$out/vips.times" vips resize "$inputs/$name" "$out/vips.$out_ext[Q=90]" 0.1
    fi
  done
  ours=$(column 1 "$out/ours.times")
  theirs=$(column 1 "$out/vips.times")
  ours_mb=$(cut -d' ' -f2 "$out/ours.times" | sort -g | tail -1)
  vips_mb=$(cut -d' ' -f2 "$out/vips.times" | sort -g | tail -1)
  # The whole-image engine's bytes, where whole_image_check can form them and the output is
  # lossless.
  bytes=lossy
  [[ $out_ext == png ]] && bytes=$("$check" "$inputs/$name" "$out/ours.$out_ext" | tail -1)
  printf '| %s -> %s | %.2f | %.2f | %.2f | %s | %s | vips %s | %s |\n' "$name" "$size" "$ours" \
    "$theirs" "$(echo "$ours / $theirs" | bc -l)" "$ours_mb" "$vips_mb" "$vips_command" "$bytes"
done <<'LIST'
20000x20000.png 2000x2000 2000 2000 png thumbnail
50000x45000.png 1000x900 1000 900 png thumbnail
30000x20000.jpg 3000x2000 3000 2000 jpg resize
LIST
