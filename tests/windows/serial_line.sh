#!/usr/bin/env bash
# Runs a Windows program under wine with a pty peer behind a COM port of the wine prefix:
# the peer answers FA 04 with FB 04 (pty_peer.c, built here with the host's C compiler).
# Usage: serial_line.sh WORKDIR PROGRAM [ARGS...]
# Environment: WINEPREFIX (required), QUIL_TEST_COM_NUMBER (default 33), CC (default cc),
# QUIL_TEST_PEER_DEAF=1 for a peer that reads nothing (pty_peer.c --deaf).
set -euo pipefail
work=$1
shift
: "${WINEPREFIX:?WINEPREFIX must name the wine prefix}"
number=${QUIL_TEST_COM_NUMBER:-33}
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$work"
peer="$work/pty_peer"
if [ ! -x "$peer" ] || [ "$here/pty_peer.c" -nt "$peer" ]; then
    "${CC:-cc}" -O2 -Wall -Wextra -Werror -o "$peer" "$here/pty_peer.c"
fi

# The wine server makes the prefix's port links when it starts; the peer's link goes in after.
wine cmd /c exit >/dev/null 2>&1 || true
link="$WINEPREFIX/dosdevices/com$number"
"$peer" "$link" ${QUIL_TEST_PEER_DEAF:+--deaf} >"$work/pty_peer.out" &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    [ -s "$work/pty_peer.out" ] && break
    sleep 0.1
done
[ -L "$link" ] || { echo "pty peer did not start"; exit 1; }

QUIL_TEST_COM="\\\\.\\COM$number" wine "$@"
