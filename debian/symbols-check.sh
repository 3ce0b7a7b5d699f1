#!/usr/bin/env bash
# The symbols file lists the 31 functions of quil.h and the extension API of quil_ext.h. A
# library built before the extension API was exported (none of its quil_ names defined) is
# checked against the 31 alone, through an architecture-specific copy that dpkg-gensymbols
# prefers; any other difference is left to dpkg-gensymbols -c4, which fails the build.
# Usage: symbols-check.sh LIBRARY SYMBOLS-FILE ARCH-SYMBOLS-FILE
set -euo pipefail
library=$1 symbols=$2 arch_symbols=$3
rm -f "$arch_symbols"
exported=$(nm -D --defined-only "$library" | awk '{ print $3 }')
if ! printf '%s\n' "$exported" | grep -q '^quil_'; then
    echo "symbols-check: $library exports no extension API yet; checking the 31 functions only" >&2
    grep -v '^ quil_' "$symbols" >"$arch_symbols"
fi
