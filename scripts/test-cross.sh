#!/usr/bin/env bash
# Builds the bitmap layer, the engine and their tests for 32-bit x86 (SSE2 math) and for 64-bit
# ARM, and runs the tests: natively for the former, under qemu-user for the latter.
#   usage: scripts/test-cross.sh [i386] [aarch64]      (both when none is named)
#   BUILD_PREFIX  build trees are BUILD_PREFIX-i386 and BUILD_PREFIX-aarch64 (build-cross)
#   JOBS          parallel compile and test jobs (nproc, at most 8)
#   CMAKE_ARGS    more arguments for the configure step, e.g. -DTOLVEX_WERROR=ON
#   TOLVEX_CHECKSUM_CASES, TOLVEX_DIFFERENTIAL_CASES  seeded case counts (ARM: 1000 each)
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
    -DTOLVEX_BUILD_TESTS=ON -DTOLVEX_BUILD_VIEWER=OFF -DTOLVEX_BUILD_COMMAND=OFF ${CMAKE_ARGS:-} >/dev/null
  scripts/build.sh "$build" "$jobs"
  started=$(date +%s)
  (
    if [[ $arch == aarch64 ]]; then
      # qemu runs ARM programs many times slower than the host runs its own: fewer seeded cases.
      export TOLVEX_CHECKSUM_CASES=${TOLVEX_CHECKSUM_CASES:-1000}
      export TOLVEX_DIFFERENTIAL_CASES=${TOLVEX_DIFFERENTIAL_CASES:-1000}
    fi
    cd "$build" && ctest --output-on-failure -j "$jobs"
  )
  echo "test-cross: $arch tests took $(($(date +%s) - started)) s; checksums:" >&2
  grep -h '^[0-9]* cases, ' "$build/Testing/Temporary/LastTest.log" | sed 's/^/  /' >&2 || true
  if [[ $arch == aarch64 ]]; then
    # qemu's default processor has SVE2, SVE and NEON; the checksum again on one that has NEON
    # alone, as most ARM machines in use, where NEON is all that the dispatch can choose.
    started=$(date +%s)
    (cd "$build" && QEMU_CPU=cortex-a72 TOLVEX_CHECKSUM_CASES=${TOLVEX_CHECKSUM_CASES:-1000} \
      ctest --output-on-failure -R '^SameBitsTest\.')
    echo "test-cross: checksum on a NEON-only processor took $(($(date +%s) - started)) s:" >&2
    grep -h '^[0-9]* cases, ' "$build/Testing/Temporary/LastTest.log" | sed 's/^/  /' >&2 || true
    # qemu's SVE vectors are 512 bits long by default. At 256 bits the dispatch picks SVE_256,
    # at 128 bits SVE2_128: the targets of processors with those lengths, each with code of its
    # own. The tests that go over every target run again at both, on 1000 cases (the stored
    # 4000-case checksum, where asked for, was checked above).
    for bytes in 32 16; do
      started=$(date +%s)
      (cd "$build" && QEMU_CPU=max,sve-default-vector-length=$bytes TOLVEX_CHECKSUM_CASES=1000 \
        TOLVEX_DIFFERENTIAL_CASES=1000 ctest --output-on-failure -j "$jobs" -L every_target)
      echo "test-cross: $((bytes * 8))-bit SVE vectors, every-target tests took $(($(date +%s) - started)) s:" >&2
      grep -h '^1000 cases, [A-Z]' "$build/Testing/Temporary/LastTest.log" | sed 's/^/  /' >&2 || true
    done
  fi
done
