# Thin wrapper around CMake/Ninja; see README.md.
BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

# Sanitizer and fuzz builds use clang, each in its own folder.
SAN_CC ?= clang-14
SAN_CXX ?= clang++-14
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
FUZZ_DIR ?= build-fuzz
COV_DIR ?= build-cov
# The threaded tests, by name, so new ones join: kernel, shell, writer
# thread, buffer pool, ALSA input, V4L2, test pattern, capture, recording,
# segment sizes and bursts, reader and playback.
TSAN_TESTS ?= ^test_(kernel|shell|writer|io_buffers|alsa|v4l2|testpattern|capture|record|segment_(sizes|burst)|reader|play)
# Seconds each target fuzzes in `make fuzz`.
FUZZ_SECONDS ?= 60
# A test that runs longer has hung (sanitizers run several times slower).
SAN_TIMEOUT ?= 1200

SAN_CONFIGURE = cmake -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=$(SAN_CC) \
	-DCMAKE_CXX_COMPILER=$(SAN_CXX) -DKELDAR_BENCH=OFF
ASAN_FLAGS = -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=all
SANITIZERS = $(CURDIR)/tests/sanitizers
ASAN_ENV = ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
	LSAN_OPTIONS=suppressions=$(SANITIZERS)/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(SANITIZERS)/tsan.supp

# Where `make install` installs (DESTDIR, when set, is put before it).
PREFIX ?= /usr/local

.PHONY: screenshots all deps sanitizer-deps configure build program run test install uninstall deb bench format clean test-asan test-tsan fuzz fuzz-coverage

all: build

deps:
	@./scripts/install-deps

# The dependency check and the first configure run again only when what
# they depend on changed (or the build folder is new): an already-built
# tree starts at once. Once configured, the build itself re-runs CMake
# whenever a CMakeLists or a globbed folder changes.
CONFIGURED = $(BUILD_DIR)/.configured-$(BUILD_TYPE)
$(CONFIGURED): scripts/install-deps Makefile $(wildcard CMakeLists.txt */CMakeLists.txt)
	@./scripts/install-deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) >/dev/null
	@rm -f $(BUILD_DIR)/.configured-*
	@touch $@

configure: $(CONFIGURED)

# Everything: the program, the test suite, the tools and the benchmarks.
build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program alone (and its man page and icons), which is all `make run`
# waits for and `make install` installs.
program: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target keldar keldar_man keldar_icons

run: program
	./$(BUILD_DIR)/keldar $(ARGS)

test: build
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen KELDAR_AUDIO_OUT=null \
		ctest --output-on-failure -j $(JOBS) --timeout 600

# The program, its desktop entry and icon, its man page and the README
# under PREFIX, as built by `make program`; `make uninstall` with the same
# PREFIX and DESTDIR removes them again. Neither builds nor configures
# anything, so `sudo make install` leaves no file of root's in the build
# folder.
install:
	@[ -x $(BUILD_DIR)/keldar ] && [ -f $(BUILD_DIR)/uninstall.cmake ] || \
		{ echo "make install: nothing built in $(BUILD_DIR); run make program first" >&2; exit 1; }
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

uninstall:
	@[ -f $(BUILD_DIR)/uninstall.cmake ] || \
		{ echo "make uninstall: $(BUILD_DIR) is not configured; run make program first" >&2; exit 1; }
	@cmake "-DDESTDIR=$(DESTDIR)" "-DPREFIX=$(PREFIX)" -P $(BUILD_DIR)/uninstall.cmake

# A Debian package of the same files under /usr, its dependencies found by
# dpkg-shlibdeps: $(BUILD_DIR)/keldar_VERSION-1_ARCH.deb.
# MAINTAINER, when given, is the package's Maintainer field (kept for the
# next `make deb`); res/CMakeLists.txt holds the default.
deb: program
	@./scripts/install-deps deb
	@$(if $(MAINTAINER),cmake -B $(BUILD_DIR) "-DKELDAR_MAINTAINER=$(MAINTAINER)" >/dev/null &&) cd $(BUILD_DIR) && cpack -G DEB

# The README's picture, docs/main-window.png: the main window during a
# capture, as the capture screens test shoots it on Xvfb. That test fails
# once the window's size has changed from the kept picture; this renews it.
screenshots: build
	cd $(BUILD_DIR) && KELDAR_RENEW_SCREENSHOTS=1 QT_QPA_PLATFORM=offscreen KELDAR_AUDIO_OUT=null \
		ctest -R '^test_capture_screens$$' --output-on-failure
	@mkdir -p docs
	cp $(BUILD_DIR)/tests/screens/main-window.png docs/main-window.png

bench: build
	@./scripts/install-deps bench
	@for b in $(BUILD_DIR)/bench/bench_*; do [ -x "$$b" ] && "$$b"; done

# clang 14 with its sanitizer and libFuzzer runtimes, and the LLVM tools.
sanitizer-deps:
	@./scripts/install-deps sanitizers

# The whole suite, fuzz corpora included, under AddressSanitizer and
# UndefinedBehaviorSanitizer; the first error fails the test.
test-asan: sanitizer-deps
	@$(SAN_CONFIGURE) -S . -B $(ASAN_DIR) "-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS)" "-DCMAKE_C_FLAGS=$(ASAN_FLAGS)" >/dev/null
	@cmake --build $(ASAN_DIR) -j $(JOBS)
	cd $(ASAN_DIR) && $(ASAN_ENV) QT_QPA_PLATFORM=offscreen KELDAR_AUDIO_OUT=null \
		ctest --output-on-failure -j $(JOBS) --timeout $(SAN_TIMEOUT)

# The threaded tests under ThreadSanitizer.
test-tsan: sanitizer-deps
	@$(SAN_CONFIGURE) -S . -B $(TSAN_DIR) -DKELDAR_FUZZ=OFF "-DKELDAR_TESTS_MATCHING=$(TSAN_TESTS)" \
		"-DCMAKE_CXX_FLAGS=-O1 -fno-omit-frame-pointer -fsanitize=thread" "-DCMAKE_C_FLAGS=-O1 -fsanitize=thread" >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	cd $(TSAN_DIR) && $(TSAN_ENV) QT_QPA_PLATFORM=offscreen KELDAR_AUDIO_OUT=null \
		ctest --output-on-failure -j $(JOBS) --timeout $(SAN_TIMEOUT)

# Every fuzz target under libFuzzer with ASan and UBSan for FUZZ_SECONDS,
# from its corpus; new inputs stay in $(FUZZ_DIR)/fuzz/work, findings in
# $(FUZZ_DIR)/fuzz/artifacts.
fuzz: sanitizer-deps
	@$(SAN_CONFIGURE) -S . -B $(FUZZ_DIR) -DKELDAR_TESTS=OFF -DKELDAR_LIBFUZZER=ON \
		-DKELDAR_FUZZ_SECONDS=$(FUZZ_SECONDS) \
		"-DCMAKE_CXX_FLAGS=$(ASAN_FLAGS) -fsanitize=fuzzer-no-link" "-DCMAKE_C_FLAGS=$(ASAN_FLAGS)" >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	cd $(FUZZ_DIR) && $(ASAN_ENV) QT_QPA_PLATFORM=offscreen KELDAR_AUDIO_OUT=null \
		ctest --output-on-failure -j $(JOBS) --timeout $$(($(FUZZ_SECONDS) + 240))

# Line coverage of each fuzz target over its corpus (and, with
# FUZZ_CORPUS=build-fuzz/fuzz/work, over what `make fuzz` found).
FUZZ_CORPUS ?=
COV_FLAGS = -O1 -fprofile-instr-generate -fcoverage-mapping
fuzz-coverage: sanitizer-deps
	@$(SAN_CONFIGURE) -S . -B $(COV_DIR) -DKELDAR_TESTS=OFF \
		"-DCMAKE_CXX_FLAGS=$(COV_FLAGS)" "-DCMAKE_C_FLAGS=$(COV_FLAGS)" >/dev/null
	@cmake --build $(COV_DIR) -j $(JOBS)
	@./scripts/fuzz-coverage $(COV_DIR) $(FUZZ_CORPUS)

# clang-format 14 over every C++ source and header of the tree, in place,
# with the style in .clang-format.
CLANG_FORMAT ?= clang-format-14
format:
	@./scripts/install-deps format
	@git ls-files -z '*.cpp' '*.h' | xargs -0 $(CLANG_FORMAT) -i --style=file

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) $(COV_DIR)
