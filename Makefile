# The project's front door: `make test` and `make run` set up everything they need.
BUILD ?= build
JOBS ?= $(shell nproc)
IMAGE ?=

.PHONY: all deps configure build test test-cross run clean

all: build

deps:
	@scripts/install-deps.sh build

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The engine and the bitmap layer built for 32-bit x86 and 64-bit ARM (under qemu-user), tested.
test-cross:
	@scripts/test-cross.sh

run: build
	@echo "The viewer is not built yet."

clean:
	rm -rf $(BUILD)
