# Sourced by the scripts that drive the viewer on a virtual X display (scripts/run-viewer.sh,
# bench/viewer/viewer_bench.sh).
#
# start_xvfb NAME [XVFB-ARG...]: makes the scratch folder `work`, starts Xvfb on a display it
# picks itself and exports DISPLAY; on exit the viewer (viewer_pid, while set) and Xvfb are
# ended and the folder removed. NAME begins the messages.
start_xvfb() {
  local name=$1
  shift
  work=$(mktemp -d)
  xvfb_pid=""
  viewer_pid=""
  trap end_viewer_session EXIT
  # Xvfb writes the number of the display it took to descriptor 3.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp "$@" 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
  if [[ ! -s $work/display ]]; then
    echo "$name: Xvfb did not start" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$work/display")"
}

end_viewer_session() {
  [[ -n $viewer_pid ]] && kill "$viewer_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}

# viewer_window SECONDS: prints the id of the viewer's window once it is on screen, or nothing
# when it does not show within SECONDS.
viewer_window() {
  timeout "$1" xdotool search --sync --onlyvisible --name '^TolvexResizer Demo$' | head -n1
}
