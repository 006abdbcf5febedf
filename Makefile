# Front door. Everything real lives in CMake and scripts/.
# BUILD holds the program as users get it (no test hooks); TEST_BUILD the same
# sources with the test hooks, the tests and the benchmarks; SANITIZE_BUILD the test
# build with AddressSanitizer and UndefinedBehaviorSanitizer; FUZZ_BUILD the
# libFuzzer targets, built with clang.
BUILD ?= build
TEST_BUILD ?= build-test
SANITIZE_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local

.PHONY: all setup test-setup build test-build run install uninstall test e2e bench sanitize fuzz clean

all: build

# What building and running need; with any goal that builds or runs the tests, the
# test tools too (one setup per make, so that two never install at once).
TEST_GOALS := test-setup test-build test e2e bench sanitize fuzz
setup:
	@JOBS=$(JOBS) scripts/setup $(if $(filter $(TEST_GOALS),$(MAKECMDGOALS)),--test)

test-setup: setup

# Only the program, and quietly: no per-file progress, no target or directory chatter,
# and nothing at all when nothing changed.
build: setup
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_TEST_BUILD=OFF \
	  -DCMAKE_RULE_MESSAGES=OFF -DCMAKE_TARGET_MESSAGES=OFF $(CMAKE_FLAGS) >/dev/null
	@before=$$(stat -c %Y.%s $(BUILD)/orvella 2>/dev/null); \
	  cmake --build $(BUILD) -j$(JOBS) --target orvella -- --no-print-directory -s && \
	  if [ "$$(stat -c %Y.%s $(BUILD)/orvella)" != "$$before" ]; then echo "built $(BUILD)/orvella"; fi

test-build: setup
	@cmake -S . -B $(TEST_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_TEST_BUILD=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(TEST_BUILD) -j$(JOBS)

run: build
	@exec $(BUILD)/orvella

# The program `make run` builds, with its desktop entry, metainfo and icons; DESTDIR
# stages it (for packaging). Once built, it only brings the build up to date, so
# `sudo make install` does not set up or configure anything as root.
install: $(if $(wildcard $(BUILD)/CMakeCache.txt),,build)
	@cmake --build $(BUILD) -j$(JOBS) --target orvella -- --no-print-directory -s
	@cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes the files the last install from $(BUILD) wrote.
uninstall:
	@scripts/uninstall $(BUILD)

# The end-to-end suites also check the program that `make run` starts.
test: build test-build
	@ORV_RUN_BUILD=$(BUILD) scripts/test $(TEST_BUILD)

e2e: build test-build
	@ORV_RUN_BUILD=$(BUILD) scripts/e2e $(TEST_BUILD)

bench: test-build
	@scripts/bench $(TEST_BUILD)

# The CTest suite with the sanitizers; see scripts/sanitize.
sanitize: setup
	@cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_TEST_BUILD=ON \
	  -DORVELLA_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(SANITIZE_BUILD) -j$(JOBS)
	@SANITIZE_JOBS=$(JOBS) scripts/sanitize $(SANITIZE_BUILD)

# Every fuzz target for FUZZ_SECONDS (default 60) each; see scripts/fuzz.
fuzz: setup
	@cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVELLA_TEST_BUILD=ON -DORVELLA_FUZZ=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(FUZZ_BUILD) -j$(JOBS) --target orv_fuzzers
	@scripts/fuzz $(FUZZ_BUILD)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SANITIZE_BUILD) $(FUZZ_BUILD)
