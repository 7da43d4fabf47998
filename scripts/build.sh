#!/usr/bin/env bash
# Builds TARGETs (everything by default) in a configured build folder with a short progress: one
# line that counts up on a terminal, a line of percentages elsewhere. The compiler's own
# messages (warnings, errors) are shown as they come; the rest of the build's output, a line
# per object and per target, goes to BUILD/build.log only.
#   usage: scripts/build.sh BUILD JOBS [TARGET...]
set -euo pipefail

build=$1 jobs=$2
shift 2
args=(-j "$jobs")
(($#)) && args+=(--target "$@")
# Run from make, make would name every folder it enters.
[[ -f $build/Makefile ]] && args+=(-- --no-print-directory)
log=$build/build.log

# The build's routine lines: progress, targets done, dependency scans.
routine='^\[ *[0-9]+%\] |^Consolidate compiler generated dependencies|^Scanning dependencies'
terminal=0
[[ -t 1 ]] && terminal=1

show_progress() {
  local line percent shown=0 midline=1
  printf 'building %s:' "$build"
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$log"
    if [[ $line =~ ^\[\ *([0-9]+)%\] ]]; then
      percent=${BASH_REMATCH[1]}
      ((midline)) || printf 'building %s:' "$build"
      midline=1
      if ((terminal)); then
        printf '\rbuilding %s: %3d%%' "$build" "$percent"
      elif ((percent >= shown + 20)); then
        shown=$((percent / 20 * 20))
        printf ' %d%%' "$shown"
      fi
    elif ! [[ $line =~ $routine ]]; then
      ((midline)) && printf '\n'
      midline=0
      printf '%s\n' "$line"
    fi
  done
  ((midline)) && printf '\n'
  return 0
}

: >"$log"
start=$SECONDS
status=0
cmake --build "$build" "${args[@]}" 2>&1 | show_progress || status=$?
if ((status)); then
  echo "building $build failed (the whole output: $log)" >&2
  exit "$status"
fi
echo "built in $((SECONDS - start)) s"
