#!/usr/bin/env bash
# Opens the viewer on an image, the bundled test pattern by default. On a machine without a
# display it runs the viewer under a virtual X display (Xvfb), presses keypad plus twice and
# minus once, saves a screenshot of the window after each step and prints where they are.
#   usage: scripts/run-viewer.sh BUILD-DIR [IMAGE]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
image=${2:-$build/sample/test-pattern.ppm}
viewer=$build/viewer/tolvex-resizer-demo
[[ -x $viewer ]] || { echo "run-viewer: $viewer is not built" >&2; exit 1; }

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  exec "$viewer" "$image"
fi

scripts/install-deps.sh e2e
shots=$(realpath -m "$build/screenshots")
mkdir -p "$shots"
rm -f "$shots"/*.png

source scripts/lib/viewer-session.bash
start_xvfb run-viewer

# The viewer names on standard error, before its window opens, a file it cannot show; it
# opens the window all the same, but screenshots of the grey background would show nothing.
"$viewer" "$image" 2>"$work/viewer.err" &
viewer_pid=$!
window=$(viewer_window 20)
if grep -q '^tolvex-resizer-demo: ' "$work/viewer.err"; then
  cat "$work/viewer.err" >&2
  exit 1
fi
[[ -n $window ]] || { echo "run-viewer: the viewer's window did not appear" >&2; exit 1; }

# Saves the window as it is once it has changed from the last screenshot (the viewer redraws
# on its own thread a moment after a key), or after five seconds when nothing changes.
last=""
capture() {
  local path=$shots/$1.png
  for _ in $(seq 50); do
    import -window "$window" "$path"
    [[ -z $last ]] || ! cmp -s <(convert "$last" rgb:-) <(convert "$path" rgb:-) && break
    sleep 0.1
  done
  last=$path
  echo "  $path"
}

echo "run-viewer: no display here, so the viewer ran under Xvfb on $DISPLAY; screenshots:"
# The first redraw: the window's top-left pixel is no longer the black of a fresh window.
for _ in $(seq 50); do
  import -window "$window" "$work/first.png"
  [[ $(convert "$work/first.png" -format '%[hex:p{0,0}]' info:) != 000000* ]] && break
  sleep 0.1
done
capture 0-start
xdotool windowfocus --sync "$window"
for step in 1-plus:KP_Add 2-plus:KP_Add 3-minus:KP_Subtract; do
  xdotool key "${step#*:}"
  capture "${step%%:*}"
done

kill -TERM "$viewer_pid"
status=0
wait "$viewer_pid" || status=$?
viewer_pid=""
cat "$work/viewer.err" >&2
[[ $status -eq 0 ]] || { echo "run-viewer: the viewer ended with status $status" >&2; exit 1; }
