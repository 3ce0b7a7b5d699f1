#!/usr/bin/env bash
# quil.exe under wine against the Linux quil program: the same commands on the same sample
# forms, jobs and results must give the same outputs, and quil.exe reads a deck of the virtual
# reader through a COM port of the wine prefix with the outputs of the Linux read.
# What may differ, and is taken out before comparing: the console's line ends (CR LF), a
# job's form path joined with '\' (shown as "\\", the way messages escape a backslash), and in
# the outputs of quil read the times of reading.
# Usage: program.sh WORKDIR QUIL_SIM QUIL QUIL_EXE SOURCE_DIR
# Environment: WINEPREFIX (required), QUIL_TEST_COM_NUMBER (default 35).
set -euo pipefail
work=$1 sim=$2 quil=$3 exe=$4 src=$5
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix}"
number=${QUIL_TEST_COM_NUMBER:-35}
for tool in "$sim" "$quil"; do
    [ -x "$tool" ] || { echo "$tool is missing: build the Linux tree first"; exit 1; }
done
rm -rf "$work"
mkdir -p "$work/native" "$work/wine"
work=$(cd "$work" && pwd)
font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
export QUIL_FONT=$font
wfont=$(winepath -w "$font")
cd "$src"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# The console as the Linux program writes it.
unix_text() { sed 's/\r$//; s|\\\\|/|g; s|\\|/|g' "$1"; }

# Runs NAME ARGS... with both programs; outputs named with @OUT@ land in native/ and wine/.
# Standard output, standard error and the exit code must agree.
both() {
    local name=$1 n=0 w=0
    shift
    local nargs=() wargs=() a
    for a in "$@"; do
        nargs+=("${a//@OUT@/$work/native}")
        if [[ $a == *@OUT@* ]]; then
            wargs+=("$(winepath -w "${a//@OUT@/$work/wine}")")
        elif [[ $a == /* ]]; then
            wargs+=("$(winepath -w "$a")")
        else
            wargs+=("$a")
        fi
    done
    "$quil" "${nargs[@]}" >"$work/native/$name.out" 2>"$work/native/$name.err" || n=$?
    QUIL_FONT=$wfont wine "$exe" "${wargs[@]}" >"$work/wine/$name.out" 2>"$work/wine/$name.err" ||
        w=$?
    [ "$n" -eq "$w" ] || fail "$name: exit code $w under wine, $n on Linux"
    for stream in out err; do
        unix_text "$work/wine/$name.$stream" | sed "s|Z:$work/wine|@OUT@|g; s|$work/wine|@OUT@|g" \
            >"$work/wine/$name.$stream.unix"
        unix_text "$work/native/$name.$stream" | sed "s|$work/native|@OUT@|g" \
            >"$work/native/$name.$stream.unix"
        if ! cmp -s "$work/native/$name.$stream.unix" "$work/wine/$name.$stream.unix"; then
            fail "$name: standard $stream differs"
            diff "$work/native/$name.$stream.unix" "$work/wine/$name.$stream.unix" | head -n 10 || true
        fi
    done
}

# Files FILE... of native/ and wine/ must be the same bytes.
same_files() {
    local f
    for f in "$@"; do
        if [ ! -f "$work/native/$f" ] || [ ! -f "$work/wine/$f" ]; then
            fail "$f: missing"
        elif ! cmp -s "$work/native/$f" "$work/wine/$f"; then
            fail "$f: differs"
            cmp "$work/native/$f" "$work/wine/$f" || true
        fi
    done
}

# The times of reading, which differ from run to run.
untimed() { sed -E 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g' "$1"; }

# Every cell of an xlsx workbook, sheet by sheet, its shared strings looked up (the index of a
# string depends on the times it holds), times taken out. A fractional number is shown to 12
# significant digits: the statistics that go through lgamma, exp and log (the F quantiles of
# alpha's interval) differ in the last bits between glibc's and msvcrt's functions.
xlsx_content() {
    /usr/bin/python3 - "$1" <<'PY'
import re, sys, zipfile
book = zipfile.ZipFile(sys.argv[1])
shared = book.read("xl/sharedStrings.xml").decode() if "xl/sharedStrings.xml" in book.namelist() else ""
strings = [re.sub(r"<[^>]+>", "", s) for s in re.findall(r"<si>(.*?)</si>", shared, re.S)]
for name in sorted(n for n in book.namelist() if n.startswith("xl/worksheets/sheet")):
    print(name)
    # A cell's text is a shared string (t="s"), a string written in the cell (t="inlineStr",
    # as a workbook written row by row holds them) or a value.
    for ref, kind, body in re.findall(r'<c r="([A-Z]+[0-9]+)"[^>]*?(?: t="(\w+)")?[^>]*>(.*?)</c>',
                                      re.sub(r"<c [^>]*/>", "", book.read(name).decode()), re.S):
        value = "".join(re.findall(r"<v>([^<]*)</v>", body))
        if kind == "inlineStr":
            text = re.sub(r"<[^>]+>", "", body)
        elif kind == "s":
            text = strings[int(value)]
        else:
            text = value
        if not kind and re.fullmatch(r"-?\d+\.\d*(e[-+]?\d+)?|-?\d+e[-+]?\d+", value, re.I):
            text = "%.12g" % float(value)
        print(ref, re.sub(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", "TIME", text))
PY
}

echo "== check, render"
both check-exam check examples/forms/exam.txt
both check-survey check --explain examples/forms/survey.txt
both check-two-zh --lang zh check examples/forms/two-forms.txt
both check-id check --strict examples/forms/exam-id.txt
both check-job check examples/jobs/marking.job.toml
both check-missing check examples/forms/missing.txt
both check-usage check
# A refusal in Chinese: the catalogue's GBK message comes out as UTF-8.
printf 'This is no form line\n' | tee "$work/native/bad.txt" >"$work/wine/bad.txt"
both check-bad-zh --lang zh check @OUT@/bad.txt
grep -q "无格式错" "$work/wine/check-bad-zh.err" || fail "check-bad-zh: no Chinese message"
both render-exam render examples/forms/exam.txt -o @OUT@/exam.png
both render-survey render examples/forms/survey.txt -o @OUT@/survey.png
same_files exam.png survey.png
# Windows paths: backslashes, and a drive letter.
w=0
wine "$exe" check 'examples\forms\exam.txt' >"$work/wine/backslash.out" 2>&1 || w=$?
[ "$w" -eq 0 ] && grep -q 'exam.txt: 1 forms' "$work/wine/backslash.out" ||
    fail "check with a backslash path: exit $w"
w=0
wine "$exe" check "$(winepath -w "$src/examples/jobs/marking.job.toml")" \
    >"$work/wine/drive.out" 2>&1 || w=$?
[ "$w" -eq 0 ] && grep -q 'the columns fit' "$work/wine/drive.out" ||
    fail "check with a drive-letter path: exit $w"

# quil sim is Linux's alone: quil.exe says so and fails.
w=0
wine "$exe" sim --deck examples/decks/demo.deck >"$work/wine/sim.out" 2>&1 || w=$?
[ "$w" -eq 1 ] && grep -q "runs on Linux only" "$work/wine/sim.out" || fail "quil.exe sim: exit $w"

sim_pid=
trap '[ -z "$sim_pid" ] || { kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null; } || true' EXIT
deck=examples/decks/marking.deck
job=examples/jobs/marking.job.toml

# Starts a virtual reader on the deck, linked at $2; it stops by itself after two minutes.
start_sim() {
    timeout --preserve-status 120 "$sim" --deck "$deck" --link "$2" >"$work/$1.sim.out" \
        2>"$work/$1.sim.err" &
    sim_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/$1.sim.out" ] && break
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep 0.05
    done
    [ -s "$work/$1.sim.out" ] && [ -L "$2" ] || { echo "quil-sim ($1) did not start"; cat "$work/$1.sim.err"; exit 1; }
}
stop_sim() {
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
    sim_pid=
}

echo "== read (Linux, through a pseudo-terminal)"
start_sim native "$work/native-reader"
status=0
QUIL_SERIAL_PORTS="$work/native-reader" timeout 120 "$quil" read "$job" \
    --jsonl "$work/native/read.jsonl" --csv "$work/native/read.csv" \
    --xlsx "$work/native/read.xlsx" >"$work/native/read.out" 2>"$work/native/read.err" || status=$?
stop_sim
[ "$status" -eq 0 ] || { echo "quil read exited with $status"; cat "$work/native/read.err"; exit 1; }

echo "== score, report"
cp "$work/native/read.jsonl" "$work/results.jsonl"
both score score "$job" "$work/results.jsonl" --doubt 1.5 --csv @OUT@/scores.csv \
    --jsonl @OUT@/scores.jsonl --xlsx @OUT@/scores.xlsx
same_files scores.csv scores.jsonl
xlsx_content "$work/native/scores.xlsx" >"$work/native/scores.xlsx.txt"
xlsx_content "$work/wine/scores.xlsx" >"$work/wine/scores.xlsx.txt"
[ "$(wc -l <"$work/native/scores.xlsx.txt")" -gt 20 ] || fail "scores.xlsx: too few cells"
same_files scores.xlsx.txt
both report report "$job" "$work/results.jsonl" --doubt 1.5 -o @OUT@/report
(cd "$work/native/report" && find . -type f | sort) >"$work/native/report.list"
(cd "$work/wine/report" && find . -type f | sort) >"$work/wine/report.list"
same_files report.list
while read -r f; do same_files "report/${f#./}"; done <"$work/native/report.list"
# Outputs that are there already: refused without --force with the same message, replaced with
# it; an output that is one of the inputs is refused even with --force.
both score-again score "$job" "$work/results.jsonl" --doubt 1.5 --csv @OUT@/scores.csv
both report-again report "$job" "$work/results.jsonl" --doubt 1.5 -o @OUT@/report
grep -q . "$work/native/score-again.err" || fail "score-again: an existing output was not refused"
cp "$work/results.jsonl" "$work/native/in.jsonl"
cp "$work/results.jsonl" "$work/wine/in.jsonl"
both score-input score "$job" @OUT@/in.jsonl --force --jsonl @OUT@/in.jsonl
grep -q . "$work/native/score-input.err" || fail "score-input: an input was taken for an output"
same_files in.jsonl
both report-force report "$job" "$work/results.jsonl" --doubt 1.5 --force -o @OUT@/report
while read -r f; do same_files "report/${f#./}"; done <"$work/native/report.list"

echo "== read (quil.exe, through COM$number and the full port search)"
# The wine server makes the prefix's port links when it starts; the reader's link goes in after.
wine cmd /c exit >/dev/null 2>&1 || true
start_sim wine "$WINEPREFIX/dosdevices/com$number"
status=0
env -u QUIL_SERIAL_PORTS timeout 120 wine "$exe" read "$job" \
    --jsonl "$(winepath -w "$work/wine/read.jsonl")" --csv "$(winepath -w "$work/wine/read.csv")" \
    --xlsx "$(winepath -w "$work/wine/read.xlsx")" >"$work/wine/read.out" \
    2>"$work/wine/read.err" || status=$?
stop_sim
[ "$status" -eq 0 ] || { fail "quil.exe read exited with $status"; cat "$work/wine/read.err"; }
for side in native wine; do
    untimed "$work/$side/read.jsonl" >"$work/$side/read.jsonl.x"
    untimed "$work/$side/read.csv" >"$work/$side/read.csv.x"
    xlsx_content "$work/$side/read.xlsx" >"$work/$side/read.xlsx.txt"
done
[ "$(wc -l <"$work/native/read.xlsx.txt")" -gt 100 ] || fail "read.xlsx: too few cells"
same_files read.csv.x read.jsonl.x read.xlsx.txt

echo "== Ctrl-C"
# quil read --wait on both systems, stopped with SIGINT once every sheet is in the CSV: wine
# hands the signal to the console's control handlers as Ctrl-C. The run must end as on Linux,
# with the same exit code and its outputs whole.
rows=$(wc -l <"$work/native/read.csv")
wait_rows() {
    for _ in $(seq 600); do
        [ -f "$1" ] && [ "$(wc -l <"$1")" -ge "$rows" ] && return 0
        sleep 0.1
    done
    return 1
}
# Waits up to 20 s for process $1 to end; prints its exit code when it is our child.
ended() {
    for _ in $(seq 200); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}
# A workbook of an earlier run is there: --force replaces it, on Windows too.
echo stale | tee "$work/native/stop.xlsx" >"$work/wine/stop.xlsx"
start_sim native "$work/native-reader"
QUIL_SERIAL_PORTS="$work/native-reader" "$quil" read "$job" --wait --force \
    --csv "$work/native/stop.csv" --xlsx "$work/native/stop.xlsx" >"$work/native/stop.out" \
    2>"$work/native/stop.err" &
pid=$!
wait_rows "$work/native/stop.csv" || fail "Ctrl-C: the Linux read did not read the deck"
kill -INT "$pid"
n=0
wait "$pid" || n=$?
stop_sim
wine cmd /c exit >/dev/null 2>&1 || true
start_sim wine "$WINEPREFIX/dosdevices/com$number"
env -u QUIL_SERIAL_PORTS wine "$exe" read "$job" --wait --force \
    --csv "$(winepath -w "$work/wine/stop.csv")" --xlsx "$(winepath -w "$work/wine/stop.xlsx")" \
    >"$work/wine/stop.out" 2>"$work/wine/stop.err" &
pid=$!
w=0
if wait_rows "$work/wine/stop.csv"; then
    # The Windows process itself: the 32-bit one is $pid, the 64-bit one runs beside a
    # start.exe process $pid that does not pass the signal on.
    exe_pid=
    for p in $(pgrep -f "quil\\.exe read .*wine.stop\\.csv" || true); do
        case $(ps -o args= -p "$p") in start.exe*) ;; *) exe_pid=$p ;; esac
    done
    if [ -n "$exe_pid" ]; then
        kill -INT "$exe_pid"
        ended "$pid" || { fail "Ctrl-C: quil.exe did not stop"; kill -KILL "$exe_pid" || true; }
    else
        fail "Ctrl-C: no quil.exe process"
    fi
else
    fail "Ctrl-C: quil.exe did not read the deck"
fi
wait "$pid" || w=$?
stop_sim
[ "$n" -eq "$w" ] || fail "Ctrl-C: exit code $w under wine, $n on Linux"
grep -q "stopping after this sheet" "$work/wine/stop.err" || fail "Ctrl-C: no notice under wine"
for side in native wine; do
    untimed "$work/$side/stop.csv" >"$work/$side/stop.csv.x"
    xlsx_content "$work/$side/stop.xlsx" >"$work/$side/stop.xlsx.txt" ||
        fail "Ctrl-C: $side/stop.xlsx is no whole workbook"
done
same_files stop.csv.x stop.xlsx.txt

if [ "$failures" -ne 0 ]; then
    echo "$failures comparisons failed"
    exit 1
fi
echo "quil.exe and quil agree"
