#!/usr/bin/env bash
# Installs the Debian packages that building and testing quil needs.
# As root it runs apt-get; otherwise it prints the command to run.
set -euo pipefail

packages=(cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev pkg-config)
# The quil program: arguments and pictures.
packages+=(libcli11-dev libpng-dev)
# The USB port loads libftdi1 at run time (dlopen of libftdi1.so.2); no headers are needed.
packages+=(libftdi1-2)
# Hardening: libFuzzer targets (clang 14 and its runtime) and memcheck.
packages+=(clang-14 libclang-rt-14-dev valgrind)
# Tests of the Python package (pytest) and its offline install (setuptools and wheel).
packages+=(python3-pytest)
packages+=(python3-setuptools)
packages+=(python3-wheel)
# Tests of the C# declarations: the Mono compiler and runtime.
packages+=(mono-mcs)
packages+=(mono-runtime)
# Tests of the Pascal declarations: Free Pascal.
packages+=(fpc)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get -o DPkg::Lock::Timeout=600 update -qq
    apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them with: sudo apt-get install -y ${missing[*]}" >&2
    exit 1
fi
