#!/usr/bin/env bash
# The viewer's frame timings under Xvfb, on 1, 6 and 24 megapixel test patterns, with the viewer
# on every core and on two (taskset -c 0,1): a held key (30 presses of keypad minus at 30 a
# second), a close sent right behind a burst of 30 presses of minus and one sent 20 ms after
# 30 presses of plus, while the first step is being made, a held arrow key panning (30 presses at 30 a second, each
# timed from key to frame), and the wake-ups of an idle viewer.
# The zoom steps are also timed alone, without a window, on the same cores, and what drawing and
# showing a step costs is timed with 30 keys sent 1 ms apart on a 64 x 48 image, whose steps
# take next to nothing.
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

source scripts/lib/viewer-session.bash
start_xvfb viewer-bench -br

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
  window=$(viewer_window 60)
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

# close_once CORES IMAGE DELAY KEY: a fresh viewer, 30 presses of KEY, the close DELAY ms after
# them; sets `closed_in` to the times from the close to the window's going and to the viewer's
# end.
close_once() {
  start_viewer "$1" "$2"
  "$probe" --close-after "$3" close "$window" "$4" 30 "$viewer_pid" >"$work/close.txt" || true
  wait "$viewer_pid" 2>/dev/null || echo "viewer-bench: the viewer did not end with status 0" >&2
  viewer_pid=""
  closed_in="$(value close-to-window-gone-ms "$work/close.txt") / $(value close-to-exit-ms "$work/close.txt")"
}

echo "viewer-bench: Xvfb on $DISPLAY, OMP_WAIT_POLICY=$OMP_WAIT_POLICY, $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '| cores | image | step median / longest | first frame | longest gap, key held | worst gap past its step (frames) | settle | close at once: gone / ended | close in a zoom-in step: gone / ended | pan, key to frame: median / longest (frames) | idle wake-ups/s |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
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
        print $1 + $2 + $3 - lo - hi }' >"$work/steps.txt"
    step_median=$(sort -n "$work/steps.txt" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    step_longest=$(sort -n "$work/steps.txt" | tail -n1)

    start_viewer "$where" "$image"
    "$probe" hold "$window" KP_Subtract 30 30 >"$work/hold.txt" || true
    before=$(switches)
    sleep 5
    after=$(switches)
    idle=$(awk -v a="$before" -v b="$after" 'BEGIN { printf "%.1f", (b - a) / 5 }')
    stop_viewer

    # Frame k shows step k. Where key k had come before frame k - 1 was on screen, the viewer
    # could start step k right then: what the gap adds to the step's own time is the cost of
    # drawing and showing it (and of a machine busy with other work).
    beyond=$(awk 'NR == FNR { step[FNR - 1] = $1; next }
        $1 == "key" { key[$2] = $3 } $1 == "frame" { frame[$2] = $3; frames++ }
        END {
          if (frames != 30) { print "-"; exit }
          worst = -1e9; n = 0
          for (k = 1; k < 30; k++) if (key[k] <= frame[k - 1]) {
            d = frame[k] - frame[k - 1] - step[k]; n++; if (d > worst) worst = d }
          if (n == 0) print "- (0)"; else printf "%.1f (%d)\n", worst, n }' "$work/steps.txt" "$work/hold.txt")

    close_once "$where" "$image" 0 KP_Subtract
    at_once=$closed_in
    # 20 ms into the first zoom-in step, the longest kind: the step is abandoned.
    close_once "$where" "$image" 20 KP_Add
    in_step=$closed_in

    # A held arrow key: each press moves the picture 40 pixels and redraws from the copy there
    # is. Each key is timed to the first frame after it; presses past the picture's edge show
    # nothing and are left out.
    start_viewer "$where" "$image"
    "$probe" --quiet 1000 hold "$window" Right 30 30 >"$work/pan.txt" || true
    stop_viewer
    pan=$(awk '$1 == "key" { key[$2] = $3; keys++ } $1 == "frame" { frame[frames++] = $3 }
        END {
          n = 0; f = 0
          for (k = 0; k < keys; k++) {
            while (f < frames && frame[f] < key[k]) f++
            if (f == frames) break
            if (k + 1 < keys && frame[f] >= key[k + 1]) continue
            late[n++] = frame[f] - key[k]
          }
          if (n == 0) { print "- (0)"; exit }
          for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (late[j] < late[i]) { t = late[i]; late[i] = late[j]; late[j] = t }
          printf "%.1f / %.1f (%d)\n", late[int((n - 1) / 2)], late[n - 1], n }' "$work/pan.txt")

    printf '| %s | %s MP (%s) | %s / %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$where" "$megapixels" "$size" \
      "$step_median" "$step_longest" "$(value first-key-to-frame-ms "$work/hold.txt")" \
      "$(value longest-gap-while-held-ms "$work/hold.txt")" "$beyond" \
      "$(value settle-after-last-key-ms "$work/hold.txt")" "$at_once" "$in_step" "$pan" "$idle"
  done
done

echo
printf '| cores | 30 steps of 64 x 48, keys 1 ms apart: first key to last frame | per step | frames seen |\n'
printf '|---|---|---|---|\n'
tiny=$work/pattern-64x48.ppm
"$pattern" "$tiny" 64 48
for where in $cores; do
  start_viewer "$where" "$tiny"
  "$probe" --quiet 1000 hold "$window" KP_Add 30 1000 >"$work/tiny.txt" || true
  stop_viewer
  awk -v where="$where" '$1 == "key" && $2 == 0 { first = $3 } $1 == "frame" { last = $3; n++ }
      END { printf "| %s | %.1f | %.2f | %d |\n", where, last - first, (last - first) / 30, n }' "$work/tiny.txt"
done
