#!/usr/bin/env bash
# Runs every test binary (unit, integration, command-line, hardening) under valgrind's
# memcheck: any invalid read or write, use of an uninitialised value, invalid free, or
# definitely or indirectly lost block fails the run.
#
#   scripts/valgrind.sh [build-dir]     (default: build, the RelWithDebInfo build of make)
#
# Extra options for gtest (e.g. a --gtest_filter) go in VALGRIND_GTEST_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bash scripts/install-deps.sh build test memcheck
cmake --build "$build" -j "${JOBS:-4}"

binaries=()
for b in "$build"/tests/quil_*test* "$build"/tests/*/quil_*test*; do
    [ -x "$b" ] && [ -f "$b" ] && binaries+=("$b")
done
[ ${#binaries[@]} -gt 0 ] || { echo "no test binaries in $build/tests" >&2; exit 1; }

# The runs against the virtual reader wait on the line more than they compute: a shorter soak
# does here, and memcheck's hold on freed blocks makes the resident set no measure.
export SOAK_SHEETS=${SOAK_SHEETS:-100} SOAK_RSS_CHECK=0

# One binary under memcheck; its summary line goes to $log.result.
check() {
    local b=$1
    local log=$build/valgrind-$(basename "$b").log
    local start result errors
    start=$(date +%s)
    local extra=()
    # This binary replaces operator new to count allocations; memcheck, which owns the
    # allocator, would see every block freed by the other side as mismatched.
    [ "$(basename "$b")" = quil_alloc_test ] && extra+=(--show-mismatched-frees=no)
    if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --track-fds=no --child-silent-after-fork=yes --suppressions=scripts/valgrind.supp \
        --log-file="$log" "${extra[@]}" \
        "$b" --gtest_brief=1 ${VALGRIND_GTEST_ARGS:-} >"$log.out" 2>&1; then
        result=clean
    else
        result="FAILED (exit $?)"
    fi
    errors=$(sed -n 's/.*ERROR SUMMARY: \([0-9]*\) errors.*/\1/p' "$log" | tail -1)
    printf '%-28s %-18s errors: %-4s %4ss  log: %s\n' "$(basename "$b")" "$result" \
        "${errors:-?}" "$(($(date +%s) - start))" "$log" >"$log.result"
    if [ "$result" != clean ]; then
        tail -40 "$log.out" >>"$log.result"
        grep -A25 -m3 'Invalid\|uninitialised\|definitely lost' "$log" >>"$log.result" || true
        return 1
    fi
}

# The binaries run side by side: the runs against the virtual reader mostly wait on the line.
pids=()
for b in "${binaries[@]}"; do
    check "$b" &
    pids+=("$!")
done
status=0
for i in "${!binaries[@]}"; do
    wait "${pids[$i]}" || status=1
    cat "$build/valgrind-$(basename "${binaries[$i]}").log.result"
done
exit $status
