# The two commands of the README: `make run` and `make test`.
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
FUZZ    ?= build-fuzz
JOBS    ?= $(shell nproc)
# Seconds each fuzz target runs under `make fuzz`; `make test` runs a short pass.
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 10
# Extra CMake settings for the release build, e.g. -DTARVIK_HOMEPAGE=...
CMAKE_FLAGS ?=
# Where `make install` puts Tarvik; DESTDIR, when set, is put in front of it.
PREFIX  ?= /usr/local
DESTDIR ?=

.PHONY: all deps configure build asan tsan run test test-release test-asan test-tsan fuzz fuzz-build bench install uninstall package clean

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# The engine, the tools and their tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (the window stays in the normal build).
asan: deps
	@cmake -S . -B $(ASAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=ON -DTARVIK_BUILD_GUI=OFF
	@cmake --build $(ASAN) -j $(JOBS)

# The engine, the command line, the window and their tests under
# ThreadSanitizer. Qt and GoogleTest come as Debian builds them, without it:
# what their own code does (Qt's own threads: the file dialog's pool, D-Bus)
# is not watched (ignore_noninstrumented_modules), and tests/tsan.supp names
# the reports that still come from there.
tsan: deps
	@cmake -S . -B $(TSAN) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_TSAN=ON >/dev/null
	@cmake --build $(TSAN) -j $(JOBS)

run: build
	@bash scripts/run-tarvik $(BUILD)

test: test-release test-asan test-tsan
	@$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

test-release: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan: asan
	@cd $(ASAN) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

test-tsan: tsan
	@cd $(TSAN) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 die_after_fork=0 ignore_noninstrumented_modules=1 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) -E '^tools\.'

fuzz-build: deps
	@CXX=clang++ cmake -S tests/fuzz -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@cmake --build $(FUZZ) -j $(JOBS)

fuzz: fuzz-build
	@bash tests/fuzz/run $(FUZZ) $(FUZZ_SECONDS)

bench: build
	@bash bench/compare $(BUILD)

# The programs, their manual pages, the menu entry, the icons, the metainfo
# and the README, the programs stripped of their symbols as in the package.
# The list of what went where, DESTDIR included, is kept for
# `make uninstall` (CMake's own list leaves DESTDIR out and is rewritten by
# every install, the tests' too).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX) --strip
	@sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > $(BUILD)/installed-files.txt

uninstall:
	@if [ ! -f $(BUILD)/installed-files.txt ]; then echo "uninstall: nothing was installed from $(BUILD)" >&2; exit 1; fi
	@while IFS= read -r f || [ -n "$$f" ]; do rm -f -- "$$f" && echo "-- Removed: $$f"; done < $(BUILD)/installed-files.txt
	@doc=$$(sed -n 's|/README.md$$||p' $(BUILD)/installed-files.txt); [ -z "$$doc" ] || rmdir -- "$$doc/docs" "$$doc" 2>/dev/null || true
	@rm -f $(BUILD)/installed-files.txt

# The Debian package, $(BUILD)/tarvik_<version>_<arch>.deb.
package: build
	@cmake --build $(BUILD) --target package

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) $(FUZZ)
