#!/usr/bin/env bash
# Builds the bitmap layer, the engine and their tests for 32-bit x86 (SSE2 math) and for 64-bit
# ARM, and runs the tests: natively for the former, under qemu-user for the latter.
#   usage: scripts/test-cross.sh [i386] [aarch64]      (both when none is named)
#   BUILD_PREFIX  build trees are BUILD_PREFIX-i386 and BUILD_PREFIX-aarch64 (build-cross)
#   JOBS          parallel compile and test jobs (nproc, at most 8)
#   CMAKE_ARGS    more arguments for the configure step, e.g. -DTOLVEX_WERROR=ON
#   TOLVEX_CHECKSUM_CASES  how many seeded cases the checksum test folds (see README)
set -euo pipefail
cd "$(dirname "$0")/.."

prefix=${BUILD_PREFIX:-build-cross}
jobs=${JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
arches=("$@")
((${#arches[@]})) || arches=(i386 aarch64)

scripts/install-deps.sh cross

for arch in "${arches[@]}"; do
  toolchain="$PWD/cmake/toolchain-$arch.cmake"
  [[ -f $toolchain ]] || { echo "test-cross: no toolchain file for '$arch'" >&2; exit 2; }
  build="$prefix-$arch"
  echo "test-cross: $arch in $build" >&2
  # shellcheck disable=SC2086  # CMAKE_ARGS is a list of arguments
  cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DTOLVEX_BUILD_TESTS=ON -DTOLVEX_BUILD_VIEWER=OFF ${CMAKE_ARGS:-} >/dev/null
  cmake --build "$build" -j "$jobs"
  started=$(date +%s)
  (cd "$build" && ctest --output-on-failure -j "$jobs")
  echo "test-cross: $arch tests took $(($(date +%s) - started)) s" >&2
done
