#!/usr/bin/env bash
# quil score and quil report that run out of memory say so and exit 1, never abort: each runs
# under a memory limit (ulimit -v) a little above what it needs to start, on a record whose
# thousands of fields take far more than that.
#   out_of_memory_test.sh QUIL SOURCE_DIR
set -euo pipefail
quil=$1
source=$2
job=$source/examples/jobs/marking.job.toml
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
head -n 1 "$source/bench/data/marking-template.jsonl" >"$dir/small.jsonl"
# One line under the line limit whose fields each cost the reader far more than their bytes.
/usr/bin/python3 - "$dir/big.jsonl" <<'PY'
import sys
fields = ",".join('{"number":%d,"kind":"S","options":[{},{},{},{}]}' % i for i in range(52000))
with open(sys.argv[1], "w") as f:
    f.write('{"sheet":1,"time":"","form":"A","ok":true,"code":0,"message":"","result":"",'
            '"fields":[%s]}\n' % fields)
PY
# The least limit (in KiB) under which the program scores the small file.
limit=0
for kib in $(seq 65536 16384 1048576); do
    if (ulimit -v "$kib"; "$quil" score "$job" "$dir/small.jsonl" --quiet) >/dev/null 2>&1; then
        limit=$kib
        break
    fi
done
if [ "$limit" = 0 ]; then
    # A sanitizer's build reserves more address space than any limit that would show this.
    echo "quil score did not start under any limit up to 1 GiB: skipped"
    exit 77
fi
limit=$((limit + 32768))
status=0
for command in score report; do
    extra=()
    [ "$command" = report ] && extra=(-o "$dir/report")
    set +e
    (ulimit -v "$limit"; "$quil" "$command" "$job" "$dir/big.jsonl" "${extra[@]}") \
        >"$dir/out" 2>"$dir/err"
    code=$?
    set -e
    if [ "$code" != 1 ] || ! grep -q "quil $command: out of memory" "$dir/err"; then
        echo "quil $command under ulimit -v $limit: exit $code, said:"
        cat "$dir/err"
        status=1
    fi
done
exit $status
