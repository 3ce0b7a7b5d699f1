#!/usr/bin/env bash
# Reads one deck of the virtual reader twice: natively with `quil read`, which checks every sheet
# against the deck, and under wine with a Windows program through quil.dll and a COM port of the
# wine prefix, which checks every sheet against the native run (read_deck_test.c).
# Usage: read_deck.sh WORKDIR QUIL_SIM QUIL FORM DECK PROGRAM
# Environment: WINEPREFIX (required), QUIL_TEST_COM_NUMBER (default 34).
set -euo pipefail
work=$1 sim=$2 quil=$3 form=$4 deck=$5 program=$6
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix}"
number=${QUIL_TEST_COM_NUMBER:-34}
for tool in "$sim" "$quil"; do
    [ -x "$tool" ] || { echo "$tool is missing: build the Linux tree first"; exit 1; }
done
mkdir -p "$work"
rm -f "$work"/*.out "$work"/*.err "$work"/native*.csv "$work/native.jsonl"

sim_pid=
trap '[ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; } || true' EXIT

# Starts a virtual reader on the deck, linked at $2; it stops by itself after two minutes.
start_sim() {
    timeout --preserve-status 120 "$sim" --deck "$deck" --link "$2" >"$work/$1.out" 2>"$work/$1.err" &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/$1.out" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    if [ ! -s "$work/$1.out" ] || [ ! -L "$2" ]; then
        echo "quil-sim ($1) did not start"
        cat "$work/$1.err"
        return 1
    fi
}

# Stops it and checks that it ended well with every sheet of the deck read or refused.
stop_sim() {
    local status=0
    kill -TERM "$sim_pid"
    wait "$sim_pid" || status=$?
    sim_pid=
    cat "$work/$1.err"
    [ "$status" -eq 0 ] || { echo "quil-sim ($1) exited with $status"; return 1; }
    grep -q "^quil-sim: 0 sheets left" "$work/$1.err" || { echo "quil-sim ($1) kept sheets"; return 1; }
}

echo "== native run"
start_sim native "$work/native-reader"
status=0
QUIL_SERIAL_PORTS="$work/native-reader" timeout 120 "$quil" read "$form" --type 1 \
    --expect "$deck" --csv "$work/native-sets.csv" --jsonl "$work/native.jsonl" || status=$?
stop_sim native
[ "$status" -eq 0 ] || { echo "quil read exited with $status"; exit 1; }

# quil read shows a multiple-answer field as its option set ("A+C") and keeps the combination
# letter the reader sent in the record's "codes"; quil.dll gives the letter. The CSV the wine
# run compares with has the letters back in those columns, escaped as quil read escapes bytes.
/usr/bin/python3 - "$work/native-sets.csv" "$work/native.jsonl" "$work/native.csv" <<'PY'
import csv, json, sys

def escaped(text):
    out = []
    for b in text.encode("utf-8"):
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        else:
            out.append("\\x%02X" % b)
    return "".join(out)

codes = {}
with open(sys.argv[2], encoding="utf-8") as f:
    for line in f:
        record = json.loads(line)
        codes[record["sheet"]] = record.get("codes", {})
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f))
header = rows[0]
for row in rows[1:]:
    for column, code in codes.get(int(row[0]), {}).items():
        row[header.index(column)] = escaped(code)
with open(sys.argv[3], "w", newline="", encoding="utf-8") as f:
    csv.writer(f, quoting=csv.QUOTE_ALL, lineterminator="\r\n").writerows(rows)
PY

echo "== wine run on COM$number"
# The wine server makes the prefix's port links when it starts; the reader's link goes in after.
wine cmd /c exit >/dev/null 2>&1 || true
start_sim wine "$WINEPREFIX/dosdevices/com$number"
status=0
env -u QUIL_SERIAL_PORTS timeout 120 wine "$program" "$(winepath -w "$form")" \
    "$(winepath -w "$work/native.csv")" || status=$?
stop_sim wine
[ "$status" -eq 0 ] || { echo "$(basename "$program") exited with $status"; exit 1; }
