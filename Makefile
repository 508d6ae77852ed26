# Front door. `make test` and `make demo` work on a fresh Debian 12 machine as root.
JOBS ?= $(shell nproc)
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
REL_DIR := build/release
BENCH_DIR := build/bench
FUZZ_DIR := build/fuzz

.PHONY: deps test demo bench fuzz clean check-layers

check-layers:
	scripts/check-layers

deps:
	scripts/timed deps scripts/install-deps

$(ASAN_DIR)/build.ninja:
	scripts/timed asan-configure cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCHATCORE_SANITIZE=ON

$(TSAN_DIR)/build.ninja:
	scripts/timed tsan-configure cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHATCORE_TSAN=ON

# The whole suite twice: with ASan+UBSan, then with ThreadSanitizer (the
# host-thread/network-thread split and every other thread). Each phase says
# how long it took.
test: deps $(ASAN_DIR)/build.ninja $(TSAN_DIR)/build.ninja
	scripts/timed check-layers scripts/check-layers
	scripts/timed asan-build cmake --build $(ASAN_DIR) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		scripts/timed asan-ctest ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)
	scripts/timed tsan-build cmake --build $(TSAN_DIR) -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan.supp \
		scripts/timed tsan-ctest ctest --test-dir $(TSAN_DIR) --output-on-failure -j $(JOBS)

$(REL_DIR)/build.ninja:
	cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCHATCORE_TESTS=OFF

demo: deps $(REL_DIR)/build.ninja
	cmake --build $(REL_DIR) -j $(JOBS)
	scripts/demo $(REL_DIR)

$(BENCH_DIR)/build.ninja:
	cmake -S . -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCHATCORE_TESTS=OFF -DCHATCORE_BENCH=ON

bench: deps $(BENCH_DIR)/build.ninja
	cmake --build $(BENCH_DIR) -j $(JOBS)
	scripts/run-benchmarks $(BENCH_DIR)

$(FUZZ_DIR)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCHATCORE_TESTS=OFF -DCHATCORE_FUZZ=ON

fuzz: deps $(FUZZ_DIR)/build.ninja
	cmake --build $(FUZZ_DIR) -j $(JOBS)

clean:
	rm -rf build
