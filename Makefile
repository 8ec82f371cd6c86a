# The entry every user types: make, make test, make demo, make install.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PYTHON := /usr/bin/python3

# The Windows build: cross-compiled with MinGW-w64, tested under Wine in a
# prefix inside the build folder, through one wineserver (scripts/wine-env).
WINBUILD ?= build-windows
WINE_ENV := $(CURDIR)/scripts/wine-env $(abspath $(WINBUILD))

.PHONY: all build deps test unit e2e install demo clean bench
.PHONY: windows deps-windows test-windows unit-windows e2e-windows

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps build test

# Both builds: the Linux tests, then the Windows build and its tests under
# Wine. The Windows tests run even when a Linux test failed; the result is
# a failure if either failed.
test: deps deps-windows
	$(MAKE) build
	status=0; $(MAKE) unit e2e || status=$$?; \
	  $(MAKE) test-windows || status=$$?; exit $$status

unit:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

e2e:
	VINTREL_CMD=$(CURDIR)/$(BUILD)/vintrel $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e

demo:
	scripts/install-deps build demo
	$(MAKE) build
	$(PYTHON) scripts/demo.py $(CURDIR)/$(BUILD)/vintrel

windows:
	cmake -S . -B $(WINBUILD) \
	  -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64.cmake >/dev/null
	cmake --build $(WINBUILD) -j $(JOBS)

deps-windows:
	scripts/install-deps build test windows

# The server is stopped also when a test fails.
test-windows: deps-windows
	$(MAKE) windows
	$(WINE_ENV) start
	status=0; $(MAKE) unit-windows e2e-windows || status=$$?; \
	  $(WINE_ENV) stop; exit $$status

# One Wine process for the whole unit test binary: a Wine start costs far
# more than a test (ctest --test-dir $(WINBUILD) runs them one by one).
# The prefix's TEMP is set first: the end-to-end tests point it elsewhere.
unit-windows:
	$(WINE_ENV) temp $(abspath $(WINBUILD))/temp
	$(WINE_ENV) run $(abspath $(WINBUILD))/unit_tests.exe --gtest_brief=1

# pytest exits with 5 when it finds no test; that is no failure here.
e2e-windows:
	@if [ -d tests/e2e ]; then \
	  VINTREL_PLATFORM=windows \
	  VINTREL_CMD="$(WINE_ENV) run $(abspath $(WINBUILD))/vintrel.exe" \
	  VINTREL_REGTOOL="$(WINE_ENV) run $(abspath $(WINBUILD))/regtool.exe" \
	  $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e; \
	  status=$$?; [ $$status -eq 5 ] || exit $$status; \
	else echo "e2e-windows: no end-to-end tests yet"; fi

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
	rm -rf $(BUILD) $(WINBUILD)
