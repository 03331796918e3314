# Convenience targets: everything is configured, built and run from here.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan

.PHONY: all build test demo package clean fuzz

# The build says what it builds, not which directory each sub-make enters.
MAKEFLAGS += --no-print-directory

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARPON_BUILD_TESTS=ON -DTARPON_BUILD_BENCH=ON
	cmake --build $(BUILD) -j $(JOBS)

# The tests run twice: a normal build, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer. Both must pass.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTARPON_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# A Debian package of the three programs and their manual pages, in $(BUILD).
package: build
	cd $(BUILD) && cpack -G DEB

# The demo needs the three programs only: no GoogleTest, OpenSSL or Google Benchmark.
demo:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARPON_BUILD_TESTS=OFF -DTARPON_BUILD_BENCH=OFF
	cmake --build $(BUILD) -j $(JOBS) --target tarpon-update tarpon-check tarpon-sample
	bash tools/demo.sh $(BUILD)

# The libFuzzer harnesses of fuzz/ in a clang build of their own: each target runs for
# FUZZ_SECONDS from the seeds, FUZZ_PARALLEL at a time; any report fails.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
FUZZ_PARALLEL ?= 2
fuzz:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARPON_FUZZ=ON \
	  -DTARPON_BUILD_TESTS=OFF -DTARPON_BUILD_BENCH=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_PARALLEL)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
