# Front door of the quil build. Everything goes through CMake and Ninja.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps demo-deps build demo test test-sanitize bench clean install deb deb-check \
        windows-deps windows test-windows windows-dist fuzz fuzz-regress valgrind soak

all: build

# Each purpose installs its own packages (scripts/install-deps.sh): the full build has the tests.
deps:
	@bash scripts/install-deps.sh build test

demo-deps:
	@bash scripts/install-deps.sh build

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

# The demo builds the library, the program and the virtual reader only, in a tree of its own.
DEMO_BUILD ?= build-demo
demo: demo-deps
	cmake -S . -B $(DEMO_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUIL_TESTS=OFF $(CMAKE_ARGS)
	cmake --build $(DEMO_BUILD) -j $(JOBS) --target quil quil_tool quil-sim quil-scanner
	@bash scripts/demo.sh $(DEMO_BUILD)

# Installs into PREFIX (default: the configured prefix, /usr/local).
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# Debian packages in build-deb/: libquil0, libquil-dev, quil-tools and their -dbgsym.
# deb-check also runs lintian, unpacks them into a throw-away root and builds examples/app there.
deb:
	JOBS=$(JOBS) bash scripts/deb-check.sh build

deb-check:
	JOBS=$(JOBS) bash scripts/deb-check.sh check

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIL_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

# quil score and quil report at these sizes (synthetic sheets); 100000 takes about 8 min
# (its score and two reports), 1000000 a 33 GB file: `make bench BATCH_SIZES="1000 10000 100000"`.
BATCH_SIZES ?= 1000 10000
bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quil_bench quil_wire_bench quil_scan_bench
	cmake --build $(BUILD) -j $(JOBS) --target quil_station_bench quil_results_bench
	$(BUILD)/bench/quil_bench
	$(BUILD)/bench/quil_wire_bench
	$(BUILD)/bench/quil_scan_bench
	$(BUILD)/bench/quil_station_bench
	$(BUILD)/bench/quil_results_bench
	cmake --build $(BUILD) -j $(JOBS) --target quil_tool
	/usr/bin/python3 bench/batch_bench.py $(BUILD)/tools/quil/quil . $(BUILD)/bench/batch $(BATCH_SIZES)

# Windows: quil.dll for i686 and x86_64 with MinGW-w64, tests under wine.
WIN_BUILD  ?= build-windows
# JOBS given on the command line or in the environment holds; the Makefile's own default
# (nproc) is capped at 4, as every wine test runs a wine process of its own.
WIN_JOBS   ?= $(if $(filter file,$(origin JOBS)),$(shell n=$$(nproc); echo $$((n < 4 ? n : 4))),$(JOBS))

windows-deps: deps
	@bash scripts/install-windows-deps.sh

windows: windows-deps
	WIN_BUILD=$(WIN_BUILD) JOBS=$(WIN_JOBS) bash scripts/test-windows.sh build

test-windows: windows-deps
	WIN_BUILD=$(WIN_BUILD) NATIVE_BUILD=$(BUILD) JOBS=$(WIN_JOBS) bash scripts/test-windows.sh test

# quil-VERSION-win32.zip and -win64.zip in $(WIN_BUILD)/dist.
windows-dist: windows-deps
	WIN_BUILD=$(WIN_BUILD) JOBS=$(WIN_JOBS) bash scripts/windows-dist.sh

# Hardening. Fuzzing needs clang 14 and builds in build-fuzz; FUZZ_SECONDS sets the time per target.
FUZZ_SECONDS ?= 60
fuzz:
	FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh run $(FUZZ_SECONDS)

fuzz-regress:
	FUZZ_JOBS=$(JOBS) bash scripts/fuzz.sh regress

valgrind: build
	JOBS=$(JOBS) bash scripts/valgrind.sh $(BUILD)

SOAK_SHEETS ?= 10000
soak: build
	SOAK_SHEETS=$(SOAK_SHEETS) bash scripts/soak.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(WIN_BUILD) $(DEMO_BUILD) build-fuzz build-deb
