#!/usr/bin/env bash
# Man pages of the quil program, one per subcommand, and of the virtual reader, made with
# help2man from the programs' own --help and the texts in docs/man/.
# Usage: make-manpages.sh BUILD-DIR OUT-DIR VERSION
set -euo pipefail
build=$1 out=$2 version=$3
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quil=$(cd "$build/tools/quil" && pwd)/quil
sim=$(cd "$build/sim" && pwd)/quil-sim
mkdir -p "$out"
wrappers=$(mktemp -d)
trap 'rm -rf "$wrappers"' EXIT

# help2man names the page after the program it runs: each subcommand gets a wrapper quil-NAME.
h2m() {
    local program=$1 name=$2 include=$3
    help2man --no-info --no-discard-stderr --version-string="$version" --section=1 \
        --source="quil $version" --manual="quil" --name="$name" \
        ${include:+--include="$include"} --output="$out/$(basename "$program").1" "$program"
}

h2m "$quil" "talk to a QUIL optical mark reader, check forms, read sheets" "$root/docs/man/quil.h2m"
h2m "$sim" "virtual QUIL optical mark reader on a pseudo-terminal" "$root/docs/man/quil-sim.h2m"

# The subcommands as the program lists them; "sim" is the virtual reader's own page.
"$quil" --help | sed -n '/^Subcommands:/,/^$/p' | sed '1d' |
    while read -r command summary; do
        [ -n "$command" ] && [ "$command" != sim ] || continue
        printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$quil" "$command" >"$wrappers/quil-$command"
        chmod +x "$wrappers/quil-$command"
        printf '[SEE ALSO]\n.BR quil (1)\n' >"$wrappers/see-also.h2m"
        h2m "$wrappers/quil-$command" "$summary" "$wrappers/see-also.h2m"
    done
# help2man fills the lines of an indented block into one paragraph: the command lines under
# EXAMPLES would run together. They are kept one a line (.nf ... .fi).
for page in "$out"/*.1; do
    awk '
        /^\.SH / { if (nf) { print ".fi"; nf = 0 } examples = ($0 ~ /^\.SH "?EXAMPLES"?$/); print; next }
        examples && /^\.IP$/ && !nf { print; print ".nf"; nf = 1; next }
        nf && /^\./ { print ".fi"; nf = 0 }
        { print }
        END { if (nf) print ".fi" }' "$page" >"$page.tmp"
    mv "$page.tmp" "$page"
done
ls "$out"
