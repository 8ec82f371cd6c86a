# The entry every user types: make, make test, make demo, make install.
BUILD ?= build
PREFIX ?= /usr/local
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PYTHON := /usr/bin/python3

.PHONY: all build deps test unit e2e install demo clean bench

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

deps:
	scripts/install-deps build test

test: deps
	$(MAKE) build
	$(MAKE) unit e2e

unit:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

e2e:
	VINTREL_CMD=$(CURDIR)/$(BUILD)/vintrel $(PYTHON) -m pytest -q -p no:cacheprovider tests/e2e

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# Whole-program benchmark against other mail senders; not part of make test.
# BENCH_ARGS passes options on, e.g. BENCH_ARGS="--quick --cases 1k".
bench:
	scripts/install-deps build bench
	$(MAKE) build
	$(PYTHON) bench/run_bench.py --build $(BUILD) $(BENCH_ARGS)

clean:
	rm -rf $(BUILD)
