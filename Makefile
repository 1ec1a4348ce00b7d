# Thin wrapper over CMake. `make run` does the main job, `make test` runs every test.
# `make install` installs under PREFIX (default /usr/local), staged under DESTDIR when set;
# `make package` builds the Debian package into BUILD_DIR.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
PREFIX ?= /usr/local
DESTDIR ?=

FUZZ_SECONDS ?= 60

.PHONY: deps configure build run test bench clean install package asan fuzz

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	bash scripts/run-demo $(BUILD_DIR)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

# Builds first only when nothing is built yet, so that `make build && sudo make install`
# copies files as root without configuring or compiling as root.
install:
	@test -f $(BUILD_DIR)/cmake_install.cmake || $(MAKE) build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

package: build
	cd $(BUILD_DIR) && cpack -G DEB

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLUMERON_BUILD_BENCH=ON -DLUMERON_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)

# The core library, the command line and their tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (the Qt program is left out: it takes longest to build).
# Any finding stops the test that met it, so the run fails.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g0" \
	  -DLUMERON_SANITIZE=address,undefined -DLUMERON_BUILD_GUI=OFF
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# libFuzzer on the session reader and the image header checks, FUZZ_SECONDS each,
# from the committed seed corpus (new inputs go to a scratch copy, not into fuzz/).
# The image target decodes frames of up to a megapixel: AddressSanitizer's
# quarantine of freed blocks, not live memory, would otherwise reach the RSS limit.
fuzz: deps
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_CXX_FLAGS_RELEASE="-O1 -g0" -DLUMERON_BUILD_FUZZ=ON -DLUMERON_SANITIZE=address,undefined \
	  -DLUMERON_BUILD_TESTS=OFF -DLUMERON_BUILD_GUI=OFF
	cmake --build build-fuzz -j $(JOBS) --target SessionFuzzer ImageHeaderFuzzer
	for target in session:SessionFuzzer image:ImageHeaderFuzzer; do \
	  corpus=$${target%%:*}; binary=$${target##*:}; \
	  rm -rf build-fuzz/corpus-$$corpus && mkdir -p build-fuzz/corpus-$$corpus && \
	  ASAN_OPTIONS=quarantine_size_mb=64 build-fuzz/fuzz/$$binary -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -max_len=65536 -print_final_stats=1 build-fuzz/corpus-$$corpus fuzz/corpus/$$corpus || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR) build-bench build-asan build-fuzz
