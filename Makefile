# Front door. Everything real lives in CMake and scripts/.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build run test e2e bench clean

all: build

setup:
	@scripts/setup

build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@if [ -x $(BUILD)/orvella ]; then exec $(BUILD)/orvella; \
	else echo "the desktop program is not built yet; the engine and its tests are"; fi

test: build
	@scripts/test $(BUILD)

e2e: build
	@scripts/e2e $(BUILD)

bench: build
	@scripts/bench $(BUILD)

clean:
	rm -rf $(BUILD)
