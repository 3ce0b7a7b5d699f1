#!/usr/bin/env bash
# Checks the export table of quil.dll against quil.def: exactly the listed names (the 31 and
# the extension's quil_ names), plain
# (no stdcall decoration), the three shared pairs on one entry each; and that the DLL needs
# no MinGW runtime DLL beside it; and that its version resource carries the project version.
# Usage: check_exports.sh OBJDUMP quil.dll quil.def VERSION
set -euo pipefail
objdump=$1 dll=$2 def=$3 version=$4
strings=${objdump%objdump}strings
dump=$("$objdump" -p "$dll")
fail=0

# Names of quil.def, without decorations and aliases.
expected=$(sed -n '/^EXPORTS/,$p' "$def" | sed -e '1d' -e 's/;.*//' |
           awk 'NF { n = $1; sub(/@[0-9]+$/, "", n); print n }' | sort)

# "[   3] KQ_Close" lines of the name pointer table; the number is the entry's index.
table=$(printf '%s\n' "$dump" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p')
exported=$(printf '%s\n' "$table" | awk '{ print $2 }' | sort)

count=$(printf '%s\n' "$exported" | grep -c '^\(KQ_\|Omr\|CloseCom$\)' || true)
if [ "$count" -ne 31 ]; then
    echo "FAIL $dll: $count of the 31 names exported"
    fail=1
fi
extension=$(printf '%s\n' "$exported" | grep '^quil_' || true)
for name in quil_version quil_version_number quil_sheet_info quil_field_report quil_raster \
            quil_result quil_load_report_get quil_error_message quil_check_form \
            quil_check_finding quil_read_raster quil_use_forms; do
    if ! printf '%s\n' "$extension" | grep -qx "$name"; then
        echo "FAIL $dll: extension function $name not exported"
        fail=1
    fi
done
others=$(printf '%s\n' "$exported" | grep -v '^\(KQ_\|Omr\|CloseCom$\|quil_\)' || true)
if [ -n "$others" ]; then
    echo "FAIL $dll: exports beyond the 31 and the extension:" $others
    fail=1
fi
if [ "$expected" != "$exported" ]; then
    echo "FAIL $dll: export table differs from $def:"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$exported") || true
    fail=1
fi
if printf '%s\n' "$exported" | grep -q '[@?]'; then
    echo "FAIL $dll: decorated names exported"
    fail=1
fi

# Address of each entry index, from the export address table.
rva_of() {
    local index
    index=$(printf '%s\n' "$table" | awk -v n="$1" '$2 == n { print $1 }')
    [ -n "$index" ] || return 0
    printf '%s\n' "$dump" | sed -n '/^Export Address Table --/,/^$/p' |
        sed -n "s/^[[:space:]]*\[[[:space:]]*$index\][^]]*\][[:space:]]*\([0-9a-fA-F]*\) Export RVA.*/\1/p"
}
for pair in "CloseCom KQ_Close" "KQ_ReadNoWait KQ_Read" "KQ_SetPara KQ_GetPara"; do
    set -- $pair
    a=$(rva_of "$1") b=$(rva_of "$2")
    if [ -z "$a" ] || [ "$a" != "$b" ]; then
        echo "FAIL $dll: $1 ($a) and $2 ($b) are not one entry"
        fail=1
    fi
done

imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p')
if printf '%s\n' "$imports" | grep -Eiq '^(libgcc|libstdc\+\+|libwinpthread)'; then
    echo "FAIL $dll: needs a MinGW runtime DLL:" $imports
    fail=1
fi

# Version strings are UTF-16 in the resource: the name line is followed by its value.
resource=$("$strings" -el "$dll")
for entry in "FileVersion $version" "ProductVersion $version" "ProductName quil"; do
    set -- $entry
    value=$(printf '%s\n' "$resource" | grep -A1 -x "$1" | sed -n 2p)
    if [ "$value" != "$2" ]; then
        echo "FAIL $dll: version resource $1 is '$value', expected '$2'"
        fail=1
    fi
done

[ $fail -eq 0 ] && echo "PASS $dll: 31 plain exports and $(printf '%s\n' "$extension" | grep -c .) of the extension, shared pairs, version $version, imports:" $imports
exit $fail
