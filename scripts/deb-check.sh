#!/usr/bin/env bash
# Builds the Debian packages from debian/ and, with "check", proves them: lintian with no error
# and no warning, the files where a distribution expects them (unpacked into a throw-away root),
# versioned dependencies and the symbols file, and examples/app built against the unpacked
# libquil-dev with CMake and with pkg-config, then run against the unpacked virtual reader.
# Usage: deb-check.sh [build|check]   (default: check)
# Environment: DEB_BUILD (default build-deb), JOBS (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
action=${1:-check}
out=${DEB_BUILD:-build-deb}
jobs=${JOBS:-4}
bash scripts/install-deps.sh build packaging

version=$(sed -n 's/^project.quil VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
rm -rf "$out"
mkdir -p "$out/quil-$version"
out=$(cd "$out" && pwd)

# The sources as git sees them (untracked files included, ignored ones not): no build trees.
git ls-files -z --cached --others --exclude-standard |
    tar -c --null -T - -f - | tar -x -C "$out/quil-$version" -f -
(cd "$out/quil-$version" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1 || { tail -n 60 "$out/build.log"; echo "deb: the package build failed, see $out/build.log" >&2; exit 1; }
grep -h 'symbols-check' "$out/build.log" || true
ls "$out"/*.deb
[ "$action" = build ] && exit 0

fail=0
check() { # check DESCRIPTION COMMAND...
    local what=$1; shift
    if "$@" >/dev/null 2>&1; then echo "ok   $what"; else echo "FAIL $what"; fail=1; fi
}

echo "== lintian"
changes=$out/quil_${version}_$arch.changes
if lintian --fail-on error,warning --info --display-info "$changes" >"$out/lintian.txt" 2>&1; then
    echo "ok   lintian: no error, no warning"
else
    echo "FAIL lintian"; fail=1
fi
cat "$out/lintian.txt"

echo "== contents"
root=$out/root
mkdir -p "$root"
for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$root"; done
lib=$root/usr/lib/$triplet
for path in "$lib/libquil.so.$version" "$lib/libquil.so.0" "$lib/libquil.so" \
    "$lib/pkgconfig/quil.pc" "$lib/cmake/quil/quilConfig.cmake" \
    "$root/usr/include/quil/quil.h" "$root/usr/include/quil/quil_ext.h" \
    "$root/usr/bin/quil" "$root/usr/bin/quil-sim" \
    "$root/usr/share/quil/forms/exam.txt" "$root/usr/share/quil/decks/demo.deck" \
    "$root/usr/share/man/man1/quil.1.gz" "$root/usr/share/man/man1/quil-read.1.gz" \
    "$root/usr/share/man/man1/quil-sim.1.gz" \
    "$root/usr/share/doc/quil-tools/cli.md.gz" "$root/usr/share/doc/libquil0/copyright"; do
    check "${path#"$root"}" test -e "$path"
done
check "udev rule 60-quil-ftdi.rules" bash -c "test -e '$root/lib/udev/rules.d/60-quil-ftdi.rules' ||
    test -e '$root/usr/lib/udev/rules.d/60-quil-ftdi.rules'"
if [ -d examples/jobs ]; then check "/usr/share/quil/jobs" test -d "$root/usr/share/quil/jobs"; fi
check "no file in /usr/lib outside the multiarch directory" \
    bash -c "! find '$root/usr/lib' -maxdepth 1 -type f | grep -q ."
check "quil is stripped" bash -c "file -L '$root/usr/bin/quil' | grep -q ', stripped'"
check "-dbgsym packages" bash -c "ls '$out'/libquil0-dbgsym_*.deb '$out'/quil-tools-dbgsym_*.deb"
deps=$(dpkg-deb -f "$out/libquil0_${version}_$arch.deb" Depends)
echo "     libquil0 Depends: $deps"
check "libquil0 depends on versioned libc6 and libstdc++6" \
    bash -c "grep -q 'libc6 (>= ' <<<'$deps' && grep -q 'libstdc++6 (>= ' <<<'$deps'"
symbols=$(dpkg-deb --ctrl-tarfile "$out/libquil0_${version}_$arch.deb" | tar -xO ./symbols)
check "libquil0 symbols file lists the 31 functions" \
    test "$(grep -c '^ \(KQ_\|Omr\|CloseCom\)' <<<"$symbols")" -eq 31
check "the symbols file names every export of the library" \
    test "$(nm -D --defined-only "$lib/libquil.so.0" | awk '$2 == "T" { print $3 }' | sort)" = \
    "$(sed -n 's/^ \([A-Za-z_]*\)@Base.*/\1/p' <<<"$symbols" | sort)"

echo "== examples/app against the unpacked libquil-dev"
export LD_LIBRARY_PATH=$lib
cmake -S examples/app -B "$out/app" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >"$out/app.log" 2>&1 &&
    cmake --build "$out/app" >>"$out/app.log" 2>&1 || { cat "$out/app.log"; fail=1; }
check "examples/app built with find_package(quil)" test -x "$out/app/read_sheets"
check "examples/app built with pkg-config" bash -c "cc -Wall -Werror -o '$out/app/read_sheets_pc' \
    examples/app/read_sheets.c \$(PKG_CONFIG_PATH='$lib/pkgconfig' pkg-config --cflags --libs quil)"

sim_pid=
trap '[ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null; true' EXIT
"$root/usr/bin/quil-sim" --deck "$root/usr/share/quil/decks/demo.deck" >"$out/sim.txt" 2>"$out/sim.log" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$out/sim.txt" ] && break; sleep 0.05; done
device=$(head -n 1 "$out/sim.txt")
QUIL_SERIAL_PORTS=$device timeout 60 "$out/app/read_sheets" \
    "$root/usr/share/quil/decks/demo-forms.txt" 3 >"$out/app-run.txt" 2>&1 || true
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=
cat "$out/app-run.txt"
check "examples/app read 3 sheets from the unpacked quil-sim" \
    test "$(grep -c '^sheet ' "$out/app-run.txt")" -eq 3
check "the unpacked quil checks a sample form" \
    "$root/usr/bin/quil" check "$root/usr/share/quil/forms/exam.txt"

[ $fail -eq 0 ] && echo "deb-check: all checks passed ($out)"
exit $fail
