#!/usr/bin/env bash
# Fails when a file includes a room it may not. From the ground up each room of src/ includes
# only the rooms below it: base < port < protocol < form < recognition < api, with two gaps
# on purpose: form never includes protocol (the form room is pure data and text), recognition
# never includes port (it is a function of form and image). The virtual reader may use
# base, form, protocol and recognition, never api; nothing under src/ includes sim, scan, tools
# or tests. The scan library stands on the library; the synthetic scanner on the scan library.
# The build keeps the same seams for the rooms of src/ (cmake/QuilRooms.cmake); this check
# reads the text, so it also covers sim/ and scan/ and runs before anything is compiled.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
    [base]="base"
    [port]="base port"
    [protocol]="base port protocol"
    [form]="base form"
    [recognition]="base form protocol recognition"
    [api]="base port protocol form recognition api quil"
    [sim]="base form protocol recognition sim"
    [scan]="base form recognition api quil scan"
    [scanner]="base form recognition scan sim"
)

status=0
check_room() {
    local room=$1 dir=$2
    while IFS= read -r hit; do
        local file=${hit%%:*} target
        target=$(sed -E 's/.*#include "([a-z_]+)\/.*/\1/' <<<"${hit#*:}")
        case " ${allowed[$room]} " in
            *" $target "*) ;;
            *)
                echo "$file: the $room room may not include $target/ (${hit#*:})" >&2
                status=1
                ;;
        esac
    done < <(grep -rnE '^#include "[a-z_]+/' "$dir" --include='*.h' --include='*.cpp' \
        ${3:+--exclude-dir=$3} |
        sed -E 's/^([^:]+):[0-9]+:/\1:/')
}

for room in base port protocol form recognition api; do
    [ -d "src/$room" ] && check_room "$room" "src/$room"
done
# The synthetic scanner is a room of its own beside the virtual reader, over the scan library.
check_room sim sim scanner
check_room scanner sim/scanner
check_room scan scan
[ $status -eq 0 ] && echo "include rules: every room includes only what it may"
exit $status
