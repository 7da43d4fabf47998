# The project's front door: `make test` and `make run` set up everything they need.
BUILD ?= build
JOBS ?= $(shell nproc)
IMAGE ?=

.PHONY: all deps configure build test run clean

all: build

deps:
	@scripts/install-deps.sh build

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DTOLVEX_BUILD_TESTS=ON $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	@echo "The viewer is not built yet."

clean:
	rm -rf $(BUILD)
