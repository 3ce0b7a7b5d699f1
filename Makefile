# Front door of the quil build. Everything goes through CMake and Ninja.
BUILD      ?= build
SAN_BUILD  ?= build-sanitize
JOBS       ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps build demo test test-sanitize bench clean fuzz fuzz-regress valgrind soak

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	@bash scripts/demo.sh $(BUILD)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUIL_SANITIZE=ON $(CMAKE_ARGS)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	    ctest --test-dir $(SAN_BUILD) --output-on-failure -j $(JOBS)

bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target quil_bench
	$(BUILD)/bench/quil_bench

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
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
