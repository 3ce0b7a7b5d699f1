# Front door of the quil build. Everything goes through CMake and Ninja.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build demo test test-sanitize bench clean install package windows-deps windows test-windows fuzz fuzz-regress valgrind soak

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

# Installs into PREFIX (default: the configured prefix, /usr/local).
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix $(PREFIX))

# A Debian package of the library, its header, the programs, quil.pc and the CMake package.
package: build
	cd $(BUILD) && cpack -G DEB

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIL_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quil_bench quil_wire_bench
	$(BUILD)/bench/quil_bench
	$(BUILD)/bench/quil_wire_bench

# Windows: quil.dll for i686 and x86_64 with MinGW-w64, tests under wine.
WIN_BUILD  ?= build-windows
# JOBS given on the command line or in the environment holds; the Makefile's own default
# (nproc) is capped at 4, as every wine test runs a wine process of its own.
WIN_JOBS   ?= $(if $(filter file,$(origin JOBS)),$(shell n=$$(nproc); echo $$((n < 4 ? n : 4))),$(JOBS))

windows-deps:
	@bash scripts/install-windows-deps.sh

windows: windows-deps
	WIN_BUILD=$(WIN_BUILD) JOBS=$(WIN_JOBS) bash scripts/test-windows.sh build

test-windows: windows-deps
	WIN_BUILD=$(WIN_BUILD) NATIVE_BUILD=$(BUILD) JOBS=$(WIN_JOBS) bash scripts/test-windows.sh test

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
	rm -rf $(BUILD) $(SAN_BUILD) $(WIN_BUILD) build-fuzz
