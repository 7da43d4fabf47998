#!/usr/bin/env bash
# Builds the scaling fuzz target with clang under ASan and UBSan and runs it for a bounded time;
# fails on any sanitizer report, crash, leak or timeout.
#   usage: scripts/fuzz.sh [SECONDS]   (default 60; BUILD=dir chooses the build directory)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${BUILD:-build-fuzz}
jobs=${JOBS:-8}

scripts/install-deps.sh build
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_FUZZ=ON \
  -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_VIEWER=OFF -DTOLVEX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target scaling_fuzz

# The corpus lives in the build directory: each run starts from what the last one found.
corpus="$build/fuzz/corpus"
mkdir -p "$corpus"
# One worker: the inputs are small and each call is single-threaded. A 10 s limit per input
# catches a loop that a hostile bound would make endless.
status=0
"$build/fuzz/scaling_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=256 -print_final_stats=1 -artifact_prefix="$build/fuzz/" "$corpus" \
  2>"$build/fuzz/log.txt" || status=$?
tail -n 25 "$build/fuzz/log.txt"
if ((status != 0)); then
  echo "fuzz: the scaling fuzz target failed (exit $status); the input is in $build/fuzz/" >&2
  exit 1
fi
echo "fuzz: no reports in ${seconds} s"
