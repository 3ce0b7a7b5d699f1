#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from what clang-format makes of it under
# the repository's .clang-format, and names each such file with the first lines of its diff.
#
#   check-format.sh [FILE...]     without files: every tracked C and C++ file
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
    echo "check-format: $formatter is missing (scripts/install-deps.sh test installs it)" >&2
    exit 2
fi

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files -- '*.c' '*.h' '*.cc' '*.cpp' '*.hpp' '*.inc')
fi

status=0
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    if ! diff=$("$formatter" --style=file "$file" | diff -u "$file" - \
            --label "$file" --label "$file (clang-format)"); then
        echo "$diff" | head -n 20
        echo "check-format: $file is not formatted (clang-format -i $file)" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "check-format: ${#files[@]} files formatted"
exit $status
