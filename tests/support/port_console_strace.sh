#!/usr/bin/env bash
# Shows with strace that the reader search, with no QUIL_SERIAL_PORTS, never opens /dev/ttyS0
# when that line is the system console. Exit 77 (skipped) when ttyS0 is no console here or
# strace cannot trace on this machine, saying why.
# Usage: port_console_strace.sh PROGRAM LIBRARY
set -euo pipefail
program=$1 library=$2
if ! grep -qw '^ttyS0' /proc/consoles 2>/dev/null &&
   ! grep -qw 'ttyS0' /sys/class/tty/console/active 2>/dev/null; then
    echo "SKIP: /dev/ttyS0 is not a system console on this machine (/proc/consoles:" \
         "$(awk '{print $1}' /proc/consoles 2>/dev/null | tr '\n' ' '))"
    exit 77
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# LeakSanitizer cannot run under ptrace; the sanitizer build checks leaks in its other tests.
if ! env -u QUIL_SERIAL_PORTS ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" strace -f -qq -e trace=open,openat -o "$log" \
        "$program" "$library"; then
    if ! grep -q 'openat\|open(' "$log" 2>/dev/null; then
        echo "SKIP: strace cannot trace programs on this machine"
        exit 77
    fi
    echo "FAIL: the search program failed"
    exit 1
fi
# The trace must show the library being loaded, or it proves nothing.
if ! grep -q "$(basename "$library")" "$log"; then
    echo "FAIL: the trace does not show the library being loaded"
    exit 1
fi
if grep -E '"/dev/ttyS0"' "$log"; then
    echo "FAIL: the search opened the console /dev/ttyS0"
    exit 1
fi
echo "PASS: /dev/ttyS0 is the console and the search did not open it; tty devices it did open:"
{ grep -oE '"/dev/tty[A-Za-z]*[0-9]+"' "$log" || echo none; } | sort -u | tr '\n' ' '
echo
