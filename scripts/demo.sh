#!/usr/bin/env bash
# The demo: a virtual reader on a pseudo-terminal feeds the 30 sheets of examples/decks/make-demo.deck;
# `quil read` finds it through the normal reader search (QUIL_SERIAL_PORTS names the pty), reads
# every sheet with the job file that names the columns (student, subject, q1..q50, ...), checks
# the answers against the deck, scores every sheet against the job's keys as it reads, and writes
# demo-out/results.csv, results.xlsx, results.jsonl and one PNG per sheet; then `quil report`
# writes the batch report of the run into demo-out/report/ (open its index.html in a browser).
# Then the scanned path: the job's printable sheet, synthetic scans of it, `quil scan` into
# demo-out/scanned.csv and the report of the scans in demo-out/scanned-report/.
# The job names the exam and a class list (examples/jobs/make-demo.class.csv), so the report
# shows the students' names, their classes as groups, and slips.html to hand out; the deck's
# answers come from students of varied ability, so the item statistics mean something.
# The virtual reader is stopped by its pid at the end, whatever happens.
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quil=$build/tools/quil/quil
sim=$build/sim/quil-sim
scanner=$build/sim/scanner/quil-scanner
deck=$root/examples/decks/make-demo.deck
forms=$root/examples/decks/make-demo-forms.txt
job=$root/examples/jobs/make-demo.job.toml
out=demo-out

[ -x "$quil" ] || { echo "demo: $quil is not built" >&2; exit 1; }
[ -x "$sim" ] || { echo "demo: the virtual reader $sim is not built" >&2; exit 1; }
[ -x "$scanner" ] || { echo "demo: the synthetic scanner $scanner is not built" >&2; exit 1; }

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

echo "== quil check $(basename "$job")"
"$quil" check "$job" | grep -vE '^  (q|multi)[0-9]'

echo "== quil read $(basename "$job")"
status=0
QUIL_SERIAL_PORTS=$device "$quil" read "$job" --csv "$out/results.csv" --xlsx "$out/results.xlsx" \
    --jsonl "$out/results.jsonl" --refeed "$out/refeed.txt" --images "$out/sheets" \
    --expect "$deck" || status=$?
stop_sim

echo "== the first sheets, by named column, with their scores"
awk -F, 'NR <= 4 { print $1 "," $3 "," $4 "," $7 "," $8 "," $9 ",...," $(NF-2) "," $(NF-1) "," $NF }' \
    "$out/results.csv"
echo "== wrote $out/results.csv ($(($(wc -l <"$out/results.csv") - 1)) sheets) and $(ls "$out/sheets" | wc -l) pictures in $out/sheets"

echo "== quil report $(basename "$job") results.jsonl"
"$quil" report "$job" "$out/results.jsonl" -o "$out/report" >"$out/report.txt" || status=$?
echo "== the report of the run: $(cd "$out/report" && pwd)/index.html"

# The same job without a reader: its printable sheet, synthetic scans of a class (photocopies
# and phone photos) with their ground truth, read by quil scan into the same outputs and report.
echo "== quil print $(basename "$job")"
"$quil" print "$job" -o "$out/sheet.pdf" | sed 's/^/wrote /'
echo "== the synthetic scanner: 6 photocopied sheets and 4 phone photos of form A"
"$scanner" "$forms" "$out/scans/copies" --set photocopy --sheets 6 --seed 1 >/dev/null
"$scanner" "$forms" "$out/scans/phone" --set phone --sheets 4 --seed 2 >/dev/null
echo "== quil scan $(basename "$job")"
"$quil" scan "$job" "$out"/scans/copies/scan-*.jpg "$out"/scans/phone/scan-*.jpg \
    --csv "$out/scanned.csv" --jsonl "$out/scanned.jsonl" --rescan "$out/rescan.txt" || status=$?
"$quil" report "$job" "$out/scanned.jsonl" -o "$out/scanned-report" >"$out/scanned-report.txt" ||
    status=$?
echo "== the report of the scans: $(cd "$out/scanned-report" && pwd)/index.html"
exit $status
