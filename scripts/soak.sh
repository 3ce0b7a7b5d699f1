#!/usr/bin/env bash
# The soak: SOAK_SHEETS sheets (default 10,000) with random answers and about 1% random faults
# through the virtual reader, read by the built library. Prints the figures at the end.
#
#   scripts/soak.sh [build-dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j "${JOBS:-4}" --target quil_hardening_tests
SOAK_SHEETS=${SOAK_SHEETS:-10000} "$build/tests/quil_hardening_tests" \
    --gtest_filter='Soak.*' --gtest_brief=1
