#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each for a bounded time;
# fails on any sanitizer report, crash, leak, timeout or memory limit.
#   usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (default 60 seconds each, targets scaling and
#   translation; BUILD=dir chooses the build directory)
# An input that fails is saved as $BUILD/fuzz/TARGET-crash-*; copied into fuzz/inputs/TARGET/,
# it is replayed by the test suite (FuzzReplay.TARGET) from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(scaling translation)
build=${BUILD:-build-fuzz}
jobs=${JOBS:-8}

scripts/install-deps.sh build
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_FUZZ=ON \
  -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_VIEWER=OFF -DTOLVEX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target write_seeds "${targets[@]/%/_fuzz}"

status=0
for target in "${targets[@]}"; do
  # The corpus lives in the build directory: each run starts from what the last one found, and
  # from the inputs kept in the tree.
  corpus="$build/fuzz/corpus-$target"
  mkdir -p "$corpus"
  case $target in
    # Scaling inputs are a few bounds and bytes; 2 GiB covers the largest block the harness makes.
    scaling) options=(-max_len=256 -rss_limit_mb=2048) ;;
    # Image files: small valid ones of every format to start from, written by the libraries.
    translation)
      "$build/fuzz/write_seeds" "$corpus"
      options=(-max_len=16384 -rss_limit_mb=1024) ;;
    *) echo "fuzz: unknown target '$target'" >&2; exit 2 ;;
  esac
  # One worker: each call is single-threaded. A 10 s limit per input catches a loop that a
  # hostile bound would make endless.
  target_status=0
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 "${options[@]}" \
    -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" "$corpus" "fuzz/inputs/$target" \
    2>"$build/fuzz/$target-log.txt" || target_status=$?
  tail -n 12 "$build/fuzz/$target-log.txt"
  if ((target_status != 0)); then
    echo "fuzz: the $target fuzz target failed (exit $target_status); the input is in $build/fuzz/" >&2
    status=1
  else
    echo "fuzz: $target: no reports in ${seconds} s"
  fi
done
exit "$status"
