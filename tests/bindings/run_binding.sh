#!/usr/bin/env bash
# Compiles one language's declarations with a test program and runs it against the library and
# the virtual reader serving the demo deck; checks the struct sizes against the C compiler's.
# Usage: run_binding.sh csharp|pascal BUILD SOURCE SIM LIBRARY
set -euo pipefail
language=$1 build=$2 source=$3 sim=$4 library=$5
work=$(mktemp -d /tmp/quil-binding-XXXXXX)
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

ln -s "$library" "$work/libquil.so"
ln -s "$library" "$work/libquil.so.0"
case $language in
csharp)
    mcs -nologo -warnaserror -out:"$work/QuilTest.exe" "$source/bindings/csharp/Quil.cs" \
        "$source/bindings/csharp/QuilTest.cs"
    run=(mono "$work/QuilTest.exe")
    ;;
pascal)
    # The extension's functions are linked only when this library has them all.
    defines=-dQUIL_EXT
    for f in quil_version quil_sheet_info quil_field_report quil_raster; do
        nm -D --defined-only "$library" | grep -q " $f\$" || { defines=; echo "skip extension: the library does not export $f yet"; break; }
    done
    fpc -v0 -Sew $defines -FU"$work" -o"$work/quiltest" -Fu"$source/bindings/pascal" -Fl"$work" \
        "$source/bindings/pascal/quiltest.pas" >"$work/fpc.log" || { cat "$work/fpc.log" >&2; fail "fpc"; }
    run=("$work/quiltest")
    ;;
*) fail "unknown language $language" ;;
esac

# The sizes of the extension's structs as the C compiler lays them out.
cat >"$work/sizes.c" <<'C'
#include <stdio.h>
#include "quil/quil_ext.h"
int main(void) {
    printf("sizes sheet=%zu option=%zu field=%zu load_report=%zu finding=%zu\n", sizeof(quil_sheet),
           sizeof(quil_option), sizeof(quil_field), sizeof(quil_load_report), sizeof(quil_finding));
    return 0;
}
C
cc -I"$source/include" "$work/sizes.c" -o "$work/sizes"
want=$("$work/sizes")

deck=$source/examples/decks/demo.deck
"$sim" --deck "$deck" >"$work/sim.out" 2>"$work/sim.log" &
sim_pid=$!
for _ in $(seq 200); do [ -s "$work/sim.out" ] && break; sleep 0.05; done
device=$(head -n 1 "$work/sim.out")
[ -n "$device" ] || { cat "$work/sim.log" >&2; fail "the virtual reader did not start"; }

out=$(cd "$work" && LD_LIBRARY_PATH=$work${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} QUIL_SERIAL_PORTS=$device \
    "${run[@]}" "$source/examples/decks/demo-forms.txt" "AB.;9F0C" "DCO?9FB>") || { echo "$out"; fail "$language test program"; }
echo "$out"
grep -qx "$want" <<<"$out" || fail "struct sizes differ from C: $want"
echo "$language declarations: ok"
