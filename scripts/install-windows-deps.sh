#!/usr/bin/env bash
# Installs what the Windows cross build and its wine test run need: the MinGW-w64 cross
# compilers for i686 and x86_64, wine (64-bit and 32-bit) and the GoogleTest sources, which are
# built again with the cross compiler; the Linux build (the virtual reader and the quil program
# that the end-to-end test reads with) comes with the project's own package list.
# wine32 needs the i386 architecture. As root this runs apt-get; otherwise it prints the commands.
set -euo pipefail

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "wine32 needs the i386 architecture: sudo dpkg --add-architecture i386" >&2
        exit 1
    fi
    dpkg --add-architecture i386
    # The new architecture's package lists must be fetched even when nothing else is missing.
    apt-get -o DPkg::Lock::Timeout=600 update -qq
fi

exec bash "$(dirname "$0")/install-deps.sh" g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
    binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine64 wine32:i386 googletest
