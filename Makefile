# The project's front door: `make test` and `make run` set up everything they need.
BUILD ?= build
JOBS ?= $(shell nproc)
IMAGE ?=
BENCH_BUILD ?= build-bench
BENCH_ARGS ?=
# Extra CTest arguments for make test, e.g. CTEST_ARGS="-LE rebuilds" or "-R Decrease".
CTEST_ARGS ?=
# Threads that wait by sleeping rather than spinning: on virtual machines whose host preempts
# spinning virtual processors, a spinning team costs milliseconds per pass (see bench/RESULTS.md).
OMP_WAIT_POLICY ?= passive

.PHONY: all deps configure build test test-cross bench bench-viewer bench-batch bench-big run clean

all: build

# The end-to-end tests drive the real viewer under Xvfb, so testing needs the e2e group too, and
# the Python package's folder test a Dask cluster (the test group).
DEPS_GROUPS ?= build
test: DEPS_GROUPS = build test e2e

deps:
	@scripts/install-deps.sh $(DEPS_GROUPS)

# Quiet unless CMake has something to say: its whole output when it fails (which names the
# package it did not find) or warns.
configure: deps
	@out=$$(cmake -S . -B "$(BUILD)" -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=ON $(CMAKE_ARGS) 2>&1) \
	  || { printf '%s\n' "$$out" >&2; exit 1; }; \
	case "$$out" in *"CMake Warning"*) printf '%s\n' "$$out" >&2 ;; esac

# One line of progress; the compiler's messages in full, the rest in $(BUILD)/build.log.
build: configure
	@scripts/build.sh "$(BUILD)" $(JOBS)

# On a terminal CTest shows its progress on one line; elsewhere (CI) a line per test.
test: build
	@cd "$(BUILD)" && ctest --output-on-failure $$([ -t 1 ] && echo --progress) -j $(JOBS) $(CTEST_ARGS)

# The engine and the bitmap layer built for 32-bit x86 and 64-bit ARM (under qemu-user), tested.
test-cross:
	@CMAKE_ARGS="$(CMAKE_ARGS)" scripts/test-cross.sh

# The engine against OpenCV, pixman and the memory floor, in its own build tree: one table of
# medians and ratios at the end (BENCH_ARGS go to Google Benchmark, e.g. --benchmark_filter=E1).
bench:
	@scripts/install-deps.sh build bench
	@cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_BENCH=ON $(CMAKE_ARGS) >/dev/null
	@cmake --build $(BENCH_BUILD) -j $(JOBS) --target scaling_bench
	@OMP_WAIT_POLICY=$(OMP_WAIT_POLICY) $(BENCH_BUILD)/bench/scaling_bench $(BENCH_ARGS)

# The viewer under Xvfb on 1, 6 and 24 MP images, on every core and on two: key to frame while a
# key is held, settling after it is let go, a close behind queued keys and idle wake-ups.
bench-viewer: DEPS_GROUPS = build e2e
bench-viewer: build
	@OMP_WAIT_POLICY=$(OMP_WAIT_POLICY) bench/viewer/viewer_bench.sh $(BUILD)

# tolvex-resize against libvips' vips resize on one batch of files, on the same CPUS (ImageMagick
# from the e2e group makes the inputs); FIT=800 times --fit 800 against vipsthumbnail -s 800
# instead. bench/RESULTS.md keeps a run.
CPUS ?= 4
bench-batch: build
	@scripts/install-deps.sh bench e2e
	@bench/batch_vs_vips.sh $(BUILD) $(CPUS) 24 5 0.5

# tolvex-resize against libvips on three large files (a 400-megapixel and a 2.25-gigapixel PNG, a
# 600-megapixel JPEG, made once with vips), on the same CPUS: wall time and peak memory.
bench-big: build
	@scripts/install-deps.sh bench
	@bench/big_vs_vips.sh $(BUILD) $(CPUS) 3

# The viewer on IMAGE, or on the bundled test pattern; without a display, under Xvfb with three
# keypad presses and a screenshot after each (the script installs Xvfb and the rest if needed).
# Only the viewer and the sample image are built; IMAGE may hold any path, spaces and all.
export IMAGE
run: configure
	@scripts/build.sh "$(BUILD)" $(JOBS) tolvex-resizer-demo tolvex_sample_image
	@scripts/run-viewer.sh "$(BUILD)" "$$IMAGE"

clean:
	rm -rf $(BUILD)
