#!/usr/bin/env bash
# Installs what the Windows cross build and its wine test run need:
# the MinGW-w64 cross compilers for i686 and x86_64, wine (64-bit and 32-bit)
# and the GoogleTest sources, which are built again with the cross compiler; and for the Linux
# build of the virtual reader and the quil program, which the end-to-end test reads with, the
# host compiler and the libraries the Linux tree is configured with.
# As root it runs apt-get; otherwise it prints the command to run.
set -euo pipefail

packages=(cmake ninja-build make g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686
          binutils-mingw-w64-x86-64 wine wine64 wine32:i386 googletest)
packages+=(g++ pkg-config libgtest-dev libgmock-dev libcli11-dev libpng-dev)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386
    fi
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo dpkg --add-architecture i386 && sudo apt-get update &&" \
         "sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
