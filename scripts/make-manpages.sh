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

# The places an installation puts the samples and the documents, as the build configured them.
paths=$build/generated/quil_paths.h
data_dir=$(sed -n 's/^#define QUIL_DATA_DIR "\(.*\)"$/\1/p' "$paths")
doc_dir=$(sed -n 's/^#define QUIL_DOC_DIR "\(.*\)"$/\1/p' "$paths")
[ -n "$data_dir" ] && [ -n "$doc_dir" ] || { echo "make-manpages: no paths in $paths" >&2; exit 1; }
fill() { sed -e "s|@DATA_DIR@|$data_dir|g" -e "s|@DOC_DIR@|$doc_dir|g" "$1"; }

# The subcommands as the program lists them; "sim" is the virtual reader's own page.
commands=$("$quil" --help | sed -n '/^Subcommands:/,/^$/p' | sed '1d' |
    awk '$1 != "" && $1 != "sim" { print $1 }')

# quil(1): FILES names the samples and every document, SEE ALSO every page.
{
    fill "$root/docs/man/quil.h2m"
    printf '\n[FILES]\n.TP\n.I %s/\nsample forms, decks and jobs (forms/, decks/, jobs/).\n' "$data_dir"
    printf '.TP\n.I %s/\nthe documents:\n' "$doc_dir"
    for doc in "$root"/docs/*.md; do
        printf '.br\n%s: %s\n' "$(basename "$doc")" "$(sed -n '1s/^# //p' "$doc")"
    done
    printf '\n[SEE ALSO]\n'
    for command in $commands; do printf '.BR quil-%s (1),\n' "$command"; done
    printf '.BR quil-sim (1)\n'
} >"$wrappers/quil.h2m"
h2m "$quil" "talk to a QUIL optical mark reader, check forms, read sheets" "$wrappers/quil.h2m"

{
    fill "$root/docs/man/quil-sim.h2m"
    printf '\n[FILES]\n.TP\n.I %s/decks/\nsample decks and the forms they are painted from.\n' "$data_dir"
    printf '.TP\n.I %s/virtual-reader.md\nthe guide to the virtual reader and its decks.\n' "$doc_dir"
    printf '\n[SEE ALSO]\n.BR quil (1)\n'
} >"$wrappers/quil-sim.h2m"
h2m "$sim" "virtual QUIL optical mark reader on a pseudo-terminal" "$wrappers/quil-sim.h2m"

"$quil" --help | sed -n '/^Subcommands:/,/^$/p' | sed '1d' |
    while read -r command summary; do
        [ -n "$command" ] && [ "$command" != sim ] || continue
        printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$quil" "$command" >"$wrappers/quil-$command"
        chmod +x "$wrappers/quil-$command"
        printf '[FILES]\n.TP\n.I %s/\nsample forms, decks and jobs.\n.TP\n.I %s/cli.md\nthe guide to the program.\n' \
            "$data_dir" "$doc_dir" >"$wrappers/see-also.h2m"
        printf '\n[SEE ALSO]\n.BR quil (1)\n' >>"$wrappers/see-also.h2m"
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
