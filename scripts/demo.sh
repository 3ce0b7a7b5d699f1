#!/usr/bin/env bash
# The demo: a virtual reader on a pseudo-terminal feeds the 30 sheets of examples/decks/make-demo.deck;
# `quil read` finds it through the normal reader search (QUIL_SERIAL_PORTS names the pty), reads
# every sheet, checks the answers against the deck, and writes demo-out/results.csv and one PNG
# per sheet. The virtual reader is stopped by its pid at the end, whatever happens.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quil=$build/tools/quil/quil
sim=$build/sim/quil-sim
deck=$root/examples/decks/make-demo.deck
forms=$root/examples/decks/make-demo-forms.txt
out=demo-out

[ -x "$quil" ] || { echo "demo: $quil is not built" >&2; exit 1; }
[ -x "$sim" ] || { echo "demo: the virtual reader $sim is not built" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out"
sim_pid=
stop_sim() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
        sim_pid=
    fi
}
trap stop_sim EXIT

"$sim" --deck "$deck" >"$out/virtual-reader.txt" 2>"$out/virtual-reader.log" &
sim_pid=$!
for _ in $(seq 200); do
    [ -s "$out/virtual-reader.txt" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { cat "$out/virtual-reader.log" >&2; exit 1; }
    sleep 0.05
done
device=$(head -n 1 "$out/virtual-reader.txt")
[ -n "$device" ] || { echo "demo: the virtual reader did not start" >&2; exit 1; }
echo "== virtual reader on $device with $(grep -cE '^(A|B|status) ' "$deck") sheets"

echo "== quil info"
QUIL_SERIAL_PORTS=$device "$quil" info

echo "== quil check $(basename "$forms")"
"$quil" check "$forms" | grep -E '^(form|default|swap)'

echo "== quil read"
status=0
QUIL_SERIAL_PORTS=$device "$quil" read "$forms" --csv "$out/results.csv" --images "$out/sheets" \
    --expect "$deck" || status=$?
stop_sim

echo "== wrote $out/results.csv ($(($(wc -l <"$out/results.csv") - 1)) sheets) and $(ls "$out/sheets" | wc -l) pictures in $out/sheets"
exit $status
