#!/usr/bin/env bash
# Generates the de_DE.UTF-8 locale (decimal comma) so the tests that prove form lines and
# version texts are read the same in every locale can run. Needs root; otherwise says how.
set -euo pipefail
if locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then exit 0; fi
if [ "$(id -u)" -ne 0 ]; then
    echo "To run the locale tests: sudo apt-get install locales && sudo locale-gen de_DE.UTF-8" >&2
    exit 0
fi
bash "$(dirname "$0")/install-deps.sh" locales
sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen
locale-gen >/dev/null
