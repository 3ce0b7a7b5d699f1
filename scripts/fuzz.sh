#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 and runs them.
#
#   scripts/fuzz.sh run     [seconds]  fuzz every target for a while (default 60 s each),
#                                      growing the work corpus in build-fuzz/corpus/
#   scripts/fuzz.sh regress [seconds]  replay every seed and committed reproducer once, then
#                                      fuzz each target briefly from them (default 15 s each)
#
# Crashes are written to build-fuzz/artifacts/<target>/. A crash that is fixed gets its input
# committed as fuzz/regressions/<target>/<name>, so that every regress run replays it.
# Environment: FUZZ_SECONDS, FUZZ_JOBS (targets run at once, default 4), FUZZ_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mode=${1:-run}
case "$mode" in
    run) seconds=${2:-${FUZZ_SECONDS:-60}} ;;
    regress) seconds=${2:-${FUZZ_SECONDS:-15}} ;;
    *) echo "usage: $0 run|regress [seconds]" >&2; exit 2 ;;
esac
build=${FUZZ_BUILD:-$root/build-fuzz}
jobs=${FUZZ_JOBS:-4}
targets=(form_lines sheet_frame replies omr trickle results)
# The trickle target is the reply target with one byte a read; it starts from the reply seeds.
seeds_of() { [ "$1" = trickle ] && echo replies || echo "$1"; }

bash scripts/install-deps.sh build fuzz
if [ ! -f "$build/build.ninja" ]; then
    CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DQUIL_FUZZ=ON -DQUIL_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target quil_fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Every input a target has: seeds and committed reproducers.
inputs_of() {
    local t=$1
    for d in "$root/fuzz/corpus/$(seeds_of "$t")" "$root/fuzz/regressions/$t"; do
        [ -d "$d" ] && find "$d" -type f ! -name '.*'
    done
    return 0
}

run_target() {
    local t=$1 log=$2
    local bin=$build/fuzz/fuzz_$t
    local art=$build/artifacts/$t/
    local corpus=$build/corpus/$t
    mkdir -p "$art" "$corpus"
    local common=(-timeout=10 -max_len=16384 -print_final_stats=1 -artifact_prefix="$art")
    if [ "$mode" = regress ]; then
        mapfile -t files < <(inputs_of "$t")
        # Each seed and reproducer once, exactly as committed.
        "$bin" "${common[@]}" -runs=1 "${files[@]}" >"$log.replay" 2>&1 || {
            cat "$log.replay"; return 1; }
        corpus=$(mktemp -d)
        trap 'rm -rf "$corpus"' RETURN
    fi
    local seeds=("$root/fuzz/corpus/$(seeds_of "$t")")
    [ -d "$root/fuzz/regressions/$t" ] && seeds+=("$root/fuzz/regressions/$t")
    "$bin" "${common[@]}" -max_total_time="$seconds" "$corpus" "${seeds[@]}" >"$log" 2>&1
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Each run leaves its exit status in a file: `jobs` in the throttle below lets bash forget a
# finished job, after which `wait` on its pid no longer tells its status.
failed=0
for t in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
    (
        status=0
        run_target "$t" "$logs/$t" || status=$?
        echo "$status" >"$logs/$t.status"
    ) &
done
wait
for t in "${targets[@]}"; do
    if [ "$(cat "$logs/$t.status" 2>/dev/null)" != 0 ]; then
        failed=1
        echo "=== $t FAILED; its log:"
        tail -60 "$logs/$t" 2>/dev/null || true
    fi
done

printf '%-12s %12s %10s %8s %6s\n' target executions exec/s cov corpus
for t in "${targets[@]}"; do
    log=$logs/$t
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" 2>/dev/null | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" 2>/dev/null | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$log" 2>/dev/null | tail -1 | cut -d' ' -f2)
    corp=$(grep -o 'corp: [0-9]*' "$log" 2>/dev/null | tail -1 | cut -d' ' -f2)
    printf '%-12s %12s %10s %8s %6s\n' "$t" "${runs:--}" "${rate:--}" "${cov:--}" "${corp:--}"
done
exit $failed
