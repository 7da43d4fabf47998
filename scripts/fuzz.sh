#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan and runs each for a bounded time;
# fails on any sanitizer report, crash, leak, timeout or memory limit.
#   usage: scripts/fuzz.sh [--workers N] [SECONDS] [TARGET...]   (default one worker, 60 seconds
#   each, targets scaling and translation; BUILD=dir chooses the build directory)
# With N workers, N fuzzing processes run side by side for the whole time (libFuzzer's -jobs
# and -workers), sharing one corpus; each keeps its log in $BUILD/fuzz/logs-TARGET/.
# An input that fails is saved as $BUILD/fuzz/TARGET-crash-*; copied into fuzz/inputs/TARGET/,
# it is replayed by the test suite (FuzzReplay.TARGET) from then on.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

workers=1
if [[ ${1:-} == --workers ]]; then
  workers=${2:?fuzz: --workers needs a number}
  shift 2
fi
[[ $workers =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: --workers wants a whole number, not '$workers'" >&2; exit 2; }
seconds=${1:-60}
shift || true
targets=("$@")
((${#targets[@]})) || targets=(scaling translation)
build=$(realpath -m "${BUILD:-build-fuzz}")
jobs=${JOBS:-8}

scripts/install-deps.sh build
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_FUZZ=ON \
  -DTOLVEX_BUILD_TESTS=OFF -DTOLVEX_BUILD_VIEWER=OFF -DTOLVEX_BUILD_COMMAND=OFF -DTOLVEX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target write_seeds "${targets[@]/%/_fuzz}"

# The small image files among the testdata of Debian's Go sources, when they are installed: a few
# hundred more files of every kind that real writers made.
go_images() {
  local go=/usr/share/go-1.19/src
  [[ -d $go ]] || return 0
  find "$go" -path '*/testdata/*' -type f -size -16k \( -iname '*.png' -o -iname '*.jpg' \
    -o -iname '*.jpeg' -o -iname '*.gif' -o -iname '*.bmp' -o -iname '*.tif' -o -iname '*.tiff' \
    -o -iname '*.webp' \) | sort
}

# Leaks inside a library that no caller can free (tests/library_leaks.supp says which) are not
# reports, for the seed writer nor the targets.
export LSAN_OPTIONS=suppressions=$root/tests/library_leaks.supp

status=0
for target in "${targets[@]}"; do
  # The corpus lives in the build directory: each run starts from what the last one found, and
  # from the inputs kept in the tree.
  corpus="$build/fuzz/corpus-$target"
  seeds=("$root/fuzz/inputs/$target")
  mkdir -p "$corpus"
  case $target in
    # Scaling inputs are a few bounds and bytes; 2 GiB covers the largest block the harness makes.
    scaling) options=(-max_len=256 -rss_limit_mb=2048) ;;
    # Image files: small valid ones of every format to start from, written by the libraries.
    translation)
      # The seeds are written through the formats' own encoders, and x265 (HEIF's) leaves a
      # few blocks unfreed at exit: no leak of this project's, and no fuzz input's.
      ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/write_seeds" "$corpus"
      mapfile -t go < <(go_images)
      if ((${#go[@]})); then
        rm -rf "$build/fuzz/seeds-go"
        mkdir -p "$build/fuzz/seeds-go"
        for file in "${go[@]}"; do
          cp "$file" "$build/fuzz/seeds-go/$(echo "$file" | md5sum | cut -c1-12)-${file##*/}"
        done
        seeds+=("$build/fuzz/seeds-go")
      fi
      options=(-max_len=16384 -rss_limit_mb=1024) ;;
    *) echo "fuzz: unknown target '$target'" >&2; exit 2 ;;
  esac
  # Each call is single-threaded, so each worker takes one core. A 10 s limit per input catches
  # a loop that a hostile bound would make endless.
  logs="$build/fuzz/logs-$target"
  rm -rf "$logs"
  mkdir -p "$logs"
  parallel=()
  ((workers == 1)) || parallel=(-jobs="$workers" -workers="$workers")
  target_status=0
  # libFuzzer's workers write fuzz-N.log into the folder they start in.
  (cd "$logs" && "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
    "${options[@]}" "${parallel[@]}" -print_final_stats=1 -artifact_prefix="$build/fuzz/$target-" \
    "$corpus" "${seeds[@]}" 2>"$logs/main.log") || target_status=$?
  # With workers, main.log only repeats what their own logs say.
  worker_logs=("$logs/main.log")
  ((workers == 1)) || worker_logs=("$logs"/fuzz-*.log)
  for log in "${worker_logs[@]}"; do
    tail -n 12 "$log"
  done
  executions=$(awk '/stat::number_of_executed_units/ { sum += $2 } END { print sum + 0 }' "${worker_logs[@]}")
  if ((target_status != 0)); then
    echo "fuzz: the $target fuzz target failed (exit $target_status); the input is in $build/fuzz/" >&2
    status=1
  else
    echo "fuzz: $target: no reports in ${seconds} s on $workers worker(s), $executions inputs run"
  fi
done
exit "$status"
