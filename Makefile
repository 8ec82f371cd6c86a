# The entry every user types: make, make test, make demo, make install.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Debian's Python, which has the python3-* packages the tests use.
PYTHON ?= /usr/bin/python3

# The Windows build: cross-compiled with MinGW-w64, tested under Wine in a
# prefix inside the build folder, through one wineserver (scripts/wine-env).
WINBUILD ?= build-windows
WINE_ENV := $(CURDIR)/scripts/wine-env $(abspath $(WINBUILD))

# The packages: `make package` writes the .deb of the Linux build and the
# zip of the Windows build into $(DIST); `make test` checks them.
DIST ?= dist
CPACK := cpack -D CPACK_OUTPUT_FILE_PREFIX=$(abspath $(DIST))

# make test builds with warnings as errors (VINTREL_WERROR); a plain build
# only shows them.
WERROR ?= OFF
export WERROR

# The C++ sources that .clang-format lays out; make format-check fails on
# any that differs from its layout, make format rewrites them.
FORMAT_SOURCES = $(shell git ls-files '*.cpp' '*.h')

# The sanitizer pass: the unit and end-to-end tests once more, built with
# clang's AddressSanitizer, UndefinedBehaviorSanitizer and LeakSanitizer; any
# report stops the program with a nonzero exit and fails its test. The same
# build holds the fuzz targets.
ASANBUILD ?= build-asan
SANITIZER_ENV := \
  ASAN_OPTIONS=halt_on_error=1:abort_on_error=0:detect_leaks=1:exitcode=86 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:exitcode=87 \
  LSAN_OPTIONS=exitcode=88 VINTREL_SANITIZED=1

# The fuzz targets (tests/fuzz), in the sanitized build. `make fuzz` runs
# each for FUZZ_SECONDS (make -j2 fuzz runs two at once); `make test` runs
# each over its committed corpus.
FUZZBUILD := $(ASANBUILD)
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := reply recipients header quoted_printable base64 uuencode \
  transmit secure encoded_word list_readings address_words attachment_header \
  pass_file
FUZZ_FLAGS := -max_len=10000 -timeout=10 -rss_limit_mb=2048

# The end-to-end tests run in parallel processes (python3-pytest-xdist);
# most of their time is spent waiting for the program and its servers.
PYTEST := $(PYTHON) -m pytest -q -p no:cacheprovider
E2E_WORKERS ?= 4

.PHONY: all build deps test check unit e2e install demo clean bench
.PHONY: format format-check
.PHONY: sanitize sanitize-build sanitize-tests fuzz fuzz-build fuzz-corpus
.PHONY: fuzz-replay
.PHONY: windows deps-windows test-windows unit-windows e2e-windows
.PHONY: package package-files deps-package test-package package-tests

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) \
	  -DVINTREL_PYTHON=$(PYTHON) -DVINTREL_WERROR=$(WERROR) >/dev/null
	$(BUILD_NICE) cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps build test fuzz

# Everything: three lanes at once, each a build and its tests (the Linux
# build; the sanitized clang build with the fuzz targets; the Windows build
# under Wine, then the packages made from both programs). The Windows lane
# is the longest, so the two Linux builds yield the processor to its build.
# A lane's output shows when each of its steps ends. Every lane runs to its
# end even when another failed; the result is a failure if any failed. The
# builds of make test treat warnings as errors, and the layout of the
# sources is checked beside the lanes.
test: WERROR = ON
test: deps deps-windows deps-package
	$(MAKE) -k -j3 --output-sync=target BUILD_NICE="nice -n 10" \
	  format-check check sanitize test-windows

# The short loop for daily work: the Linux build, its unit and end-to-end
# tests.
check: build
	$(MAKE) unit e2e

unit:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

e2e:
	VINTREL_CMD=$(CURDIR)/$(BUILD)/vintrel $(PYTEST) -n $(E2E_WORKERS) tests/e2e

sanitize-build:
	cmake -S . -B $(ASANBUILD) -DCMAKE_CXX_COMPILER=clang++ \
	  -DVINTREL_SANITIZE=ON -DVINTREL_FUZZ=ON \
	  -DVINTREL_PYTHON=$(PYTHON) -DVINTREL_WERROR=$(WERROR) >/dev/null
	$(BUILD_NICE) cmake --build $(ASANBUILD) -j $(JOBS)

sanitize: sanitize-build
	$(MAKE) sanitize-tests fuzz-replay

sanitize-tests:
	$(SANITIZER_ENV) ctest --test-dir $(ASANBUILD) --output-on-failure -j $(JOBS)
	$(SANITIZER_ENV) VINTREL_CMD=$(CURDIR)/$(ASANBUILD)/vintrel \
	  $(PYTEST) -n $(E2E_WORKERS) tests/e2e

fuzz-build: sanitize-build

# Each committed input once: a regression shows as a failed target.
fuzz-corpus: fuzz-build
	$(MAKE) fuzz-replay

fuzz: fuzz-build
	$(MAKE) $(addprefix fuzz-run-,$(FUZZ_TARGETS))

# New inputs go to $(FUZZBUILD)/corpus, findings to $(FUZZBUILD)/artifacts;
# the committed corpus is only read.
fuzz-run-%:
	@mkdir -p $(FUZZBUILD)/corpus/$* $(FUZZBUILD)/artifacts
	@echo "fuzzing $* for $(FUZZ_SECONDS) s"
	@$(FUZZBUILD)/$*_fuzz $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	  -print_final_stats=1 -artifact_prefix=$(FUZZBUILD)/artifacts/$*- \
	  $(FUZZBUILD)/corpus/$* tests/fuzz/corpus/$* \
	  >$(FUZZBUILD)/$*.log 2>&1 || { tail -60 $(FUZZBUILD)/$*.log; exit 1; }
	@grep -E '^(Done|stat::number_of_executed_units)' $(FUZZBUILD)/$*.log

fuzz-replay:
	@for t in $(FUZZ_TARGETS); do \
	  $(FUZZBUILD)/$${t}_fuzz $(FUZZ_FLAGS) tests/fuzz/corpus/$$t/* \
	    >$(FUZZBUILD)/$$t-corpus.log 2>&1 \
	    || { tail -60 $(FUZZBUILD)/$$t-corpus.log; exit 1; }; \
	  echo "fuzz corpus $$t: $$(ls tests/fuzz/corpus/$$t | wc -l) inputs pass"; \
	done

demo:
	scripts/install-deps build demo
	$(MAKE) build
	$(PYTHON) scripts/demo.py $(CURDIR)/$(BUILD)/vintrel

windows:
	cmake -S . -B $(WINBUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake \
	  -DVINTREL_PYTHON=$(PYTHON) -DVINTREL_WERROR=$(WERROR) >/dev/null
	cmake --build $(WINBUILD) -j $(JOBS)

deps-windows:
	scripts/install-deps build test windows

# The Windows tests, then the packages of both builds. The unit tests and
# the packages' run under the build's wineserver; it is stopped before the
# end-to-end tests copy its prefix, and at the end also when a test failed.
test-windows: deps-windows deps-package windows build
	$(WINE_ENV) start
	status=0; $(MAKE) unit-windows || status=$$?; $(WINE_ENV) stop; \
	  $(MAKE) e2e-windows || status=$$?; \
	  $(WINE_ENV) start; $(MAKE) package-files || status=$$?; \
	  $(MAKE) package-tests || status=$$?; \
	  $(WINE_ENV) stop; exit $$status

# One Wine process for the whole unit test binary: a Wine start costs far
# more than a test (ctest --test-dir $(WINBUILD) runs them one by one).
# The prefix's TEMP is set first: the end-to-end tests point it elsewhere.
unit-windows:
	$(WINE_ENV) temp $(abspath $(WINBUILD))/temp
	$(WINE_ENV) run $(abspath $(WINBUILD))/unit_tests.exe --gtest_brief=1

# Each test process runs its programs in a Wine prefix of its own, copied
# from the build's (scripts/wine-env), so that the registry and TEMP that
# the tests set are theirs alone. One process by default: with two, a Wine
# start has failed before the program ran (exit 1, no output) about once in
# a few thousand, as it has when programs of one prefix started together.
# It has also happened once with one process; the harness starts such a run
# again (tests/e2e/conftest.py, wine_start_failed).
WINE_WORKERS ?= 1
e2e-windows:
	VINTREL_PLATFORM=windows VINTREL_WINE_ENV="$(WINE_ENV)" \
	  VINTREL_CMD="$(WINE_ENV) run $(abspath $(WINBUILD))/vintrel.exe" \
	  VINTREL_REGTOOL="$(WINE_ENV) run $(abspath $(WINBUILD))/regtool.exe" \
	  $(PYTEST) -n $(WINE_WORKERS) tests/e2e

deps-package:
	scripts/install-deps build windows package

# CPack stages in each build folder and writes only the package to $(DIST).
package: deps-package build windows
	$(MAKE) package-files

package-files:
	rm -rf $(DIST)
	mkdir -p $(DIST)
	$(CPACK) --config $(BUILD)/CPackConfig.cmake -B $(abspath $(BUILD))/cpack
	$(CPACK) --config $(WINBUILD)/CPackConfig.cmake \
	  -B $(abspath $(WINBUILD))/cpack
	@ls -l $(DIST)

# The packages installed into scratch folders and run, the Windows program
# under Wine; lintian checks the .deb.
test-package: package
	scripts/install-deps test
	$(WINE_ENV) start
	status=0; $(MAKE) package-tests || status=$$?; \
	  $(WINE_ENV) stop; exit $$status

package-tests:
	VINTREL_DIST=$(abspath $(DIST)) VINTREL_BUILD=$(abspath $(BUILD)) \
	  VINTREL_WINE="$(WINE_ENV) run" \
	  $(PYTEST) -n $(E2E_WORKERS) tests/package

format:
	clang-format -i $(FORMAT_SOURCES)

format-check:
	clang-format --dry-run --Werror $(FORMAT_SOURCES)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Whole-program benchmark against other mail senders; not part of make test.
# BENCH_ARGS passes options on, e.g. BENCH_ARGS="--quick --cases 1k".
bench:
	scripts/install-deps build bench
	$(MAKE) build
	$(PYTHON) bench/run_bench.py --build $(BUILD) $(BENCH_ARGS)

clean:
	[ ! -d $(WINBUILD) ] || $(WINE_ENV) stop
	rm -rf $(BUILD) $(WINBUILD) $(ASANBUILD) $(DIST) build-postfix
