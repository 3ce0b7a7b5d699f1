#!/usr/bin/env bash
# Builds quil.dll and quil.exe for 32-bit and 64-bit Windows with MinGW-w64 (quil.exe over the
# libraries of scripts/build-windows-deps.sh) and runs their tests under wine:
# the export check, the unit tests, the FTD2XX.dll backend, the standard-call checks and the
# reading end to end, which needs the virtual reader and the quil program of the Linux build.
# Usage: test-windows.sh [build|test]   (default: test)
# Environment: WIN_BUILD (default build-windows), NATIVE_BUILD (the Linux build, default build),
# JOBS (default 4; make test-windows passes JOBS, or nproc capped at 4).
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-test}
root=${WIN_BUILD:-build-windows}
jobs=${JOBS:-4}
mkdir -p "$root"
root=$(cd "$root" && pwd)
native=${NATIVE_BUILD:-build}

export WINEPREFIX="$root/wineprefix"
export WINEDEBUG=-all
# No Mono or Gecko installer prompts: the tests are console programs.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The libraries quil.exe links, built once from Debian's sources and cached outside the tree.
deps=${QUIL_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/quil-windows-deps}
JOBS=$jobs bash scripts/build-windows-deps.sh "$deps" >/dev/null

for arch in i686 x86_64; do
    dir="$root/$arch"
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-$arch.cmake" \
            -DQUIL_WINEPREFIX="$WINEPREFIX" -DQUIL_WINDOWS_DEPS="$deps/$arch"
    elif ! grep -qx "QUIL_WINDOWS_DEPS:PATH=$deps/$arch" "$dir/CMakeCache.txt"; then
        # A tree configured before quil.exe was built, or with other libraries.
        cmake -S . -B "$dir" -DQUIL_WINDOWS_DEPS="$deps/$arch" >/dev/null
    fi
    cmake --build "$dir" -j "$jobs"
done
[ "$action" = build ] && exit 0

# The native programs the end-to-end test runs against the DLL.
if [ ! -f "$native/build.ninja" ]; then
    cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$native" -j "$jobs" --target quil-sim quil_tool
native=$(cd "$native" && pwd)
for arch in i686 x86_64; do
    if ! grep -qx "QUIL_NATIVE_BUILD:PATH=$native" "$root/$arch/CMakeCache.txt"; then
        cmake -S . -B "$root/$arch" -DQUIL_NATIVE_BUILD="$native" >/dev/null
    fi
done

# The prefix is made once and kept in the build tree; later runs reuse it.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Creating the wine prefix in $WINEPREFIX"
    wineboot -i
    wineserver -w
fi

status=0
for arch in i686 x86_64; do
    echo "== Windows $arch"
    ctest --test-dir "$root/$arch" --output-on-failure -j "$jobs" || status=1
    # The unit tests are one CTest entry, so a test that skipped itself shows only here.
    log="$root/$arch/Testing/Temporary/LastTest.log"
    skipped=$(sed -n 's/^\[  SKIPPED \] \([A-Za-z0-9_/]*\.[A-Za-z0-9_/]*\).*/\1/p' "$log" 2>/dev/null |
        sort -u)
    if [ -n "$skipped" ]; then
        echo "Skipped under wine ($arch):"
        sed 's/^/    /' <<<"$skipped"
    fi
done
wineserver -k 2>/dev/null || true
exit $status
