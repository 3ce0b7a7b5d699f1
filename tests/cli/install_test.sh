#!/usr/bin/env bash
# The install tree as an application developer gets it: installs into a temporary prefix,
# checks its files, builds examples/app against it with find_package(quil), builds a C file
# with pkg-config, and runs the example against the virtual reader.
set -euo pipefail
build=$1
source=$2
app_flags=${3:-}

work=$(mktemp -d /tmp/quil-install-XXXXXX)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name 'libquil.so.*.*.*' | head -n 1)
[ -n "$lib" ] || fail "no versioned libquil.so"
libdir=$(dirname "$lib")
[ "$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')" = libquil.so.0 ] || fail "soname is not libquil.so.0"
[ -L "$libdir/libquil.so.0" ] && [ -L "$libdir/libquil.so" ] || fail "missing soname or development link"
for f in include/quil/quil.h include/quil/quil_ext.h bin/quil; do [ -e "$prefix/$f" ] || fail "missing $f"; done
[ -f "$libdir/pkgconfig/quil.pc" ] || fail "missing quil.pc"
[ -f "$libdir/cmake/quil/quilConfig.cmake" ] || fail "missing the CMake package"

# pkg-config, from wherever the tree was put.
cflags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs quil)
printf '#include <quil/quil.h>\nint main(void) { return KQ_GetType() == 2005 ? 0 : 1; }\n' >"$work/type.c"
# shellcheck disable=SC2086
cc $app_flags "$work/type.c" $cflags -Wl,-rpath,"$libdir" -o "$work/type"
"$work/type" || fail "a program built with pkg-config does not run"

# The scan library: its soname, header and pkg-config file, a C program built against them,
# and the installed quil, which finds it beside itself.
scanlib=$libdir/libquil-scan.so.0
[ "$(readelf -d "$scanlib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')" = libquil-scan.so.0 ] ||
    fail "the scan library's soname is not libquil-scan.so.0"
[ -f "$prefix/include/quil/quil_scan.h" ] && [ -L "$libdir/libquil-scan.so" ] ||
    fail "missing quil_scan.h or the scan library's development link"
scanflags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs quil-scan)
cat >"$work/grid.c" <<'C'
#include <quil/quil_scan.h>
#include <stdio.h>
int main(int argc, char** argv) {
    char reason[256];
    quil_scan_sheet* sheet = quil_scan_sheet_open(argv[1], 'A', 0, reason, sizeof reason);
    quil_scan_sheet_info info = {0};
    info.size = sizeof info;
    if (argc < 2 || !sheet || quil_scan_sheet_get(sheet, &info) != 0) return 1;
    printf("%c %dx%d %d\n", info.form, info.rows, info.columns, info.fields);
    quil_scan_sheet_close(sheet);
    return 0;
}
C
# shellcheck disable=SC2086
cc $app_flags -Wall -Wextra -Werror "$work/grid.c" $scanflags -Wl,-rpath,"$libdir" -o "$work/grid"
[ "$("$work/grid" "$source/examples/forms/exam.txt")" = "A 60x48 67" ] ||
    fail "a program built against the scan library"
"$prefix/bin/quil" print "$source/examples/forms/exam.txt" -o "$work/sheet.pdf" >/dev/null ||
    fail "the installed quil does not find the scan library"

# find_package(quil) and the example application.
cmake -S "$source/examples/app" -B "$work/app" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="$app_flags -Wall -Wextra -Werror" >/dev/null
cmake --build "$work/app" >/dev/null

sim=$prefix/bin/quil-sim
[ -x "$sim" ] || fail "the virtual reader quil-sim is not installed"
deck=$work/app.deck
answers="012345678942$(printf 'ABCD%.0s' $(seq 10))$(printf 'ABCDE%.0s' 1 2)AEFKO"
printf 'A %s\nstatus 3\nA %s\n' "$answers" "$answers" >"$deck"
"$sim" --form "$source/examples/forms/exam.txt" --deck "$deck" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
device=$(head -n 1 "$work/sim.out")
[ -n "$device" ] || fail "the virtual reader did not start"

out=$(QUIL_SERIAL_PORTS=$device "$work/app/read_sheets" "$source/examples/forms/exam.txt")
echo "$out"
grep -qx "sheet 1: form A: $answers" <<<"$out" || fail "sheet 1 not read"
grep -qx "sheet 2: not read: Double page (code 3)" <<<"$out" || fail "the double page not reported"
grep -qx "sheet 3: form A: $answers" <<<"$out" || fail "sheet 3 not read"
grep -qx "2 sheets read" <<<"$out" || fail "wrong count"

# The extension API's example (docs/extension-api.md shows this very file), built with
# pkg-config and run against a fresh virtual reader with one sheet.
sed -n '/^```c$/,/^```$/p' "$source/docs/extension-api.md" | sed '1d;$d' >"$work/doc_example.c"
cmp -s "$work/doc_example.c" "$source/examples/ext/field_report.c" ||
    fail "docs/extension-api.md does not show examples/ext/field_report.c"
# shellcheck disable=SC2086
cc $app_flags -Wall -Wextra -Werror "$source/examples/ext/field_report.c" $cflags -lm \
    -Wl,-rpath,"$libdir" -o "$work/field_report"
kill "$sim_pid"; wait "$sim_pid" 2>/dev/null || true
printf 'A %s\n' "$answers" >"$deck"
: >"$work/sim.out"
"$sim" --form "$source/examples/forms/exam.txt" --deck "$deck" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
device=$(head -n 1 "$work/sim.out")
out=$(QUIL_SERIAL_PORTS=$device "$work/field_report" "$source/examples/forms/exam.txt")
echo "$out"
grep -qx "result A$answers" <<<"$out" || fail "the example's result text"
grep -q "^form A, 67 fields" <<<"$out" || fail "the example's sheet information"
[ "$(grep -c "^ *[0-9]* [SMBsmb] '" <<<"$out")" -eq 67 ] || fail "the example's field lines"
echo "install tree and example applications: ok"
