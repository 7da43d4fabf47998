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

# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "run-viewer: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

"$viewer" "$image" &
viewer_pid=$!
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^TolvexResizer Demo$' | head -n1)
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
[[ $status -eq 0 ]] || { echo "run-viewer: the viewer ended with status $status" >&2; exit 1; }
