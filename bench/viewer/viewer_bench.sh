#!/usr/bin/env bash
# The viewer's frame timings under Xvfb, on 1, 6 and 24 megapixel test patterns, with the viewer
# on every core and on two (taskset -c 0,1): a held key (30 presses of keypad minus at 30 a
# second), a close sent right behind a burst of 30 presses, and the wake-ups of an idle viewer.
# The zoom steps are also timed alone, without a window, on the same cores.
#   usage: bench/viewer/viewer_bench.sh BUILD-DIR
# BENCH_VIEWER_SIZES ("WxH ...") and BENCH_VIEWER_CORES ("all 0,1") choose other runs.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build}
viewer=$build/viewer/tolvex-resizer-demo
probe=$build/bench/viewer/tolvex-frame-probe
steps=$build/bench/viewer/tolvex-zoom-step-times
pattern=$build/viewer/tolvex-make-sample-image
for program in "$viewer" "$probe" "$steps" "$pattern"; do
  [[ -x $program ]] || { echo "viewer-bench: $program is not built" >&2; exit 1; }
done
sizes=${BENCH_VIEWER_SIZES:-1224x816 3000x2000 6000x4000}
cores=${BENCH_VIEWER_CORES:-all 0,1}
export OMP_WAIT_POLICY=${OMP_WAIT_POLICY:-passive}

work=$(mktemp -d)
xvfb_pid=""
viewer_pid=""
cleanup() {
  [[ -n $viewer_pid ]] && kill "$viewer_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -br -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "viewer-bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

# The command prefix that puts a program on CORES ("all" for no limit): a prefix that execs,
# so that a program started in the background keeps the pid that $! names.
pin() {
  if [[ $1 == all ]]; then pinned=(); else pinned=(taskset -c "$1"); fi
}

# start_viewer CORES IMAGE: starts the viewer and sets `window` once it is on screen.
start_viewer() {
  pin "$1"
  "${pinned[@]}" "$viewer" "$2" >"$work/viewer.log" 2>&1 &
  viewer_pid=$!
  window=$(timeout 60 xdotool search --sync --onlyvisible --name '^TolvexResizer Demo$' | head -n1)
  [[ -n $window ]] || { echo "viewer-bench: no viewer window" >&2; exit 1; }
  sleep 1  # the first frame
}

stop_viewer() {
  kill "$viewer_pid" 2>/dev/null || true
  wait "$viewer_pid" 2>/dev/null || true
  viewer_pid=""
}

# Voluntary context switches of all the viewer's threads together.
switches() {
  cat /proc/"$viewer_pid"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { sum += $2 } END { print sum + 0 }'
}

value() { awk -v name="$1" '$1 == name { print $2 }' "$2"; }

echo "viewer-bench: Xvfb on $DISPLAY, OMP_WAIT_POLICY=$OMP_WAIT_POLICY, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| cores | image | step median / longest (ms) | first frame (ms) | longest gap held (ms) | frames | settle (ms) | close (ms) | idle wake-ups/s |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for where in $cores; do
  for size in $sizes; do
    width=${size%x*}
    height=${size#*x}
    image=$work/pattern-$size.ppm
    [[ -f $image ]] || "$pattern" "$image" "$width" "$height"
    megapixels=$(awk -v w="$width" -v h="$height" 'BEGIN { printf "%.0f", w * h / 1e6 }')

    # The steps alone: each step's median over three runs, then the median and the longest.
    pin "$where"
    for run in 1 2 3; do
      "${pinned[@]}" "$steps" "$width" "$height" 30 - | awk '$1 == "step" { print $3 }' >"$work/steps-$run.txt"
    done
    paste "$work"/steps-{1,2,3}.txt | awk '{ lo = $1; hi = $1
        for (i = 2; i <= 3; i++) { if ($i < lo) lo = $i; if ($i > hi) hi = $i }
        print $1 + $2 + $3 - lo - hi }' | sort -n >"$work/steps.txt"
    step_median=$(awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' "$work/steps.txt")
    step_longest=$(tail -n1 "$work/steps.txt")

    start_viewer "$where" "$image"
    "$probe" hold "$window" KP_Subtract 30 30 >"$work/hold.txt" || true
    before=$(switches)
    sleep 5
    after=$(switches)
    idle=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f", (b - a) / 5 }')
    stop_viewer

    start_viewer "$where" "$image"
    "$probe" close "$window" KP_Subtract 30 "$viewer_pid" >"$work/close.txt" || true
    wait "$viewer_pid" 2>/dev/null || echo "viewer-bench: the viewer did not end with status 0" >&2
    viewer_pid=""

    printf '| %s | %s MP (%s) | %s / %s | %s | %s | %s | %s | %s | %s |\n' "$where" "$megapixels" "$size" \
      "$step_median" "$step_longest" "$(value first-key-to-frame-ms "$work/hold.txt")" \
      "$(value longest-gap-while-held-ms "$work/hold.txt")" "$(value frames "$work/hold.txt")" \
      "$(value settle-after-last-key-ms "$work/hold.txt")" "$(value close-to-exit-ms "$work/close.txt")" "$idle"
  done
done
