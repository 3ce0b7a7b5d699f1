#!/usr/bin/env bash
# Installs what the Windows cross build, its wine test run and the Windows downloads need (the
# list "windows" of install-deps.sh). wine32 needs the i386 architecture, added here first.
# As root this runs apt-get; otherwise it prints the commands and stops.
set -euo pipefail

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "wine32 needs the i386 architecture: sudo dpkg --add-architecture i386 && sudo apt-get update" >&2
        bash "$(dirname "$0")/install-deps.sh" windows "$@" || true
        exit 1
    fi
    dpkg --add-architecture i386
    # The new architecture's package lists must be fetched even when nothing else is missing.
    apt-get -o DPkg::Lock::Timeout=600 update -qq
fi

exec bash "$(dirname "$0")/install-deps.sh" windows "$@"
