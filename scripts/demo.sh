#!/usr/bin/env bash
# The demo: runs the built programs against the library.
set -euo pipefail
build=${1:-build}
"$build/quil_demo"
