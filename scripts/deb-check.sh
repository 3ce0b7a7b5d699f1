#!/usr/bin/env bash
# Builds the Debian packages from debian/ and, with "check", proves them: lintian with no error
# and no warning, the files where a distribution expects them (unpacked into a throw-away root),
# versioned dependencies and the symbols file, examples/app built against the unpacked
# libquil-dev with CMake and with pkg-config and run against the unpacked virtual reader, and
# the unpacked Python package reading the same reader through the unpacked library, and every
# example command line of the installed help and man pages run against the unpacked packages.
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

# The system's own programs only: the packages are built and checked with Debian's python3
# (the one python3-quil is for), not with an interpreter a user put first on PATH.
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# The sources as git sees them (untracked files included, ignored ones not): no build trees.
git ls-files -z --cached --others --exclude-standard |
    tar -c --null -T - -f - | tar -x -C "$out/quil-$version" -f -
(cd "$out/quil-$version" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$out/build.log" 2>&1 || { tail -n 60 "$out/build.log"; echo "deb: the package build failed, see $out/build.log" >&2; exit 1; }
ls "$out"/*.deb
built=$SECONDS
echo "deb: packages built in ${built} s"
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
linted=$((SECONDS - built))

echo "== contents"
root=$out/root
mkdir -p "$root"
for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$root"; done
lib=$root/usr/lib/$triplet
for path in "$lib/libquil.so.$version" "$lib/libquil.so.0" "$lib/libquil.so" \
    "$lib/pkgconfig/quil.pc" "$lib/cmake/quil/quilConfig.cmake" \
    "$root/usr/include/quil/quil.h" "$root/usr/include/quil/quil_ext.h" \
    "$lib/libquil-scan.so.$version" "$lib/libquil-scan.so.0" "$lib/libquil-scan.so" \
    "$lib/pkgconfig/quil-scan.pc" "$root/usr/include/quil/quil_scan.h" \
    "$root/usr/bin/quil" "$root/usr/bin/quil-sim" \
    "$root/usr/share/quil/forms/exam.txt" "$root/usr/share/quil/decks/demo.deck" \
    "$root/usr/share/quil/jobs/exam.job.toml" \
    "$root/usr/share/man/man1/quil.1.gz" "$root/usr/share/man/man1/quil-sim.1.gz" \
    "$root/usr/share/doc/libquil-dev/examples/app/read_sheets.c" \
    "$root/usr/share/doc/libquil-dev/examples/ext/field_report.c" \
    "$root/usr/lib/python3/dist-packages/quil/__init__.py" \
    "$root/usr/lib/python3/dist-packages/quil/py.typed" \
    "$root/usr/lib/python3/dist-packages/quil-$version.dist-info/METADATA" \
    "$root/usr/share/doc/python3-quil/copyright" \
    "$root/usr/share/doc/libquil0/copyright" "$root/usr/share/doc/libquil-scan0/copyright"; do
    check "${path#"$root"}" test -e "$path"
done
# Every sample, every document and picture of docs/, a page for every subcommand quil lists.
for sample in examples/forms/* examples/decks/* examples/jobs/*; do
    check "/usr/share/quil/${sample#examples/}" test -e "$root/usr/share/quil/${sample#examples/}"
done
for doc in docs/*.md docs/images/*; do
    check "/usr/share/doc/quil-tools/${doc#docs/}" \
        bash -c "test -e '$root/usr/share/doc/quil-tools/${doc#docs/}' ||
            test -e '$root/usr/share/doc/quil-tools/${doc#docs/}.gz'"
done
commands=$(LD_LIBRARY_PATH=$lib "$root/usr/bin/quil" --help | sed -n '/^Subcommands:/,/^$/p' |
    awk 'NR > 1 && $1 != "" && $1 != "sim" { print $1 }')
check "quil --help lists subcommands" test -n "$commands"
for command in $commands; do
    check "/usr/share/man/man1/quil-$command.1.gz" test -e "$root/usr/share/man/man1/quil-$command.1.gz"
done
check "no Python package's note of a build-time library directory" \
    test ! -e "$root/usr/lib/python3/dist-packages/quil/_paths.py"
check "udev rule 60-quil-ftdi.rules" bash -c "test -e '$root/lib/udev/rules.d/60-quil-ftdi.rules' ||
    test -e '$root/usr/lib/udev/rules.d/60-quil-ftdi.rules'"
if [ -d examples/jobs ]; then check "/usr/share/quil/jobs" test -d "$root/usr/share/quil/jobs"; fi
check "no file in /usr/lib outside the multiarch directory" \
    bash -c "! find '$root/usr/lib' -maxdepth 1 -type f | grep -q ."
check "quil is stripped" bash -c "file -L '$root/usr/bin/quil' | grep -q ', stripped'"
check "-dbgsym packages" bash -c "ls '$out'/libquil0-dbgsym_*.deb '$out'/libquil-scan0-dbgsym_*.deb '$out'/quil-tools-dbgsym_*.deb"
deps=$(dpkg-deb -f "$out/libquil0_${version}_$arch.deb" Depends)
echo "     libquil0 Depends: $deps"
check "libquil0 depends on versioned libc6 and libstdc++6" \
    bash -c "grep -q 'libc6 (>= ' <<<'$deps' && grep -q 'libstdc++6 (>= ' <<<'$deps'"
tools_deps=$(dpkg-deb -f "$out/quil-tools_${version}_$arch.deb" Depends)
echo "     quil-tools Depends: $tools_deps"
# The font the pictures are drawn with is the one the package depends on.
font=$(grep -ao '/usr/share/fonts/[A-Za-z0-9/_.-]*\.ttf' "$root/usr/bin/quil" | head -n 1)
echo "     quil draws text with: ${font:-no font named}"
check "quil-tools depends on the package of its font" bash -c "test -n '$font' &&
    package=\$(dpkg -S '$font' | cut -d: -f1) && grep -qw \"\$package\" <<<'$tools_deps'"
py_deps=$(dpkg-deb -f "$out/python3-quil_${version}_all.deb" Depends)
echo "     python3-quil Depends: $py_deps"
check "python3-quil depends on libquil0 (>= $version) and python3" \
    bash -c "grep -qF 'libquil0 (>= $version)' <<<'$py_deps' && grep -q 'python3' <<<'$py_deps'"
symbols=$(dpkg-deb --ctrl-tarfile "$out/libquil0_${version}_$arch.deb" | tar -xO ./symbols)
check "libquil0 symbols file lists the 31 functions" \
    test "$(grep -c '^ \(KQ_\|Omr\|CloseCom\)' <<<"$symbols")" -eq 31
check "the symbols file names every export of the library" \
    test "$(nm -D --defined-only "$lib/libquil.so.0" | awk '$2 == "T" { print $3 }' | sort)" = \
    "$(sed -n 's/^ \([A-Za-z_]*\)@Base.*/\1/p' <<<"$symbols" | sort)"
scan_symbols=$(dpkg-deb --ctrl-tarfile "$out/libquil-scan0_${version}_$arch.deb" | tar -xO ./symbols)
check "libquil-scan0's symbols file names every export of the scan library" \
    test "$(nm -D --defined-only "$lib/libquil-scan.so.0" | awk '$2 == "T" { print $3 }' | sort)" = \
    "$(sed -n 's/^ \([A-Za-z_]*\)@Base.*/\1/p' <<<"$scan_symbols" | sort)"
check "quil-tools depends on libquil-scan0 (>= $version)" \
    grep -qF "libquil-scan0 (>= $version)" <<<"$tools_deps"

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

echo "== the Python package against the unpacked libquil0"
# The library is found by its soname through the system's search (here LD_LIBRARY_PATH stands
# for /usr/lib/<triplet>), the virtual reader as quil-tools installs it.
env -u QUIL_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" QUIL_SIM="$root/usr/bin/quil-sim" \
    timeout 120 python3 -c '
import sys, quil
root, version, share = sys.argv[1], sys.argv[2], sys.argv[1] + "/usr/share/quil"
assert quil.__file__.startswith(root), quil.__file__
print("quil", quil.__version__, "library", quil.library_version(), "from", quil.library_path())
assert quil.__version__ == version and quil.library_version() == version
assert quil.library_path() == "libquil.so.0", quil.library_path()
assert not [f for f in quil.check_form(share + "/forms/exam.txt") if f.severity == "refusal"]
with quil.sim.VirtualReader(deck=share + "/decks/demo.deck") as sim:
    with quil.Reader(sim.device) as reader:
        reader.load_form(share + "/decks/demo-forms.txt")
        reader.start_motor()
        sheets = list(reader.sheets())
        reader.stop_motor()
print(len(sheets), "sheets, the first", sheets[0].form, sheets[0].text)
assert len(sheets) == 8 and sheets[0].text == "AB.;9F0C"
' "$root" "$version" >"$out/python-run.txt" 2>&1 && python_ok=1 || python_ok=0
cat "$out/python-run.txt"
check "the unpacked python3-quil reads the demo deck through libquil.so.0" test $python_ok -eq 1
check "the unpacked quil checks a sample form" \
    "$root/usr/bin/quil" check "$root/usr/share/quil/forms/exam.txt"
# quil.scan through the unpacked libquil-scan0, found by its soname too: two copies of a sheet
# the unpacked quil printed, with the ID of a job that prints one.
printf 'name = "ids"\nform = "%s"\nrest = "other"\n[print]\nid = "T-{sheet}"\n' \
    "$root/usr/share/quil/forms/exam.txt" >"$out/ids.job.toml"
env -u QUIL_SCAN_LIBRARY PATH="$root/usr/bin:$PATH" \
    "$root/usr/bin/quil" print "$out/ids.job.toml" -o "$out/ids.pdf" --copies 2 >/dev/null &&
env -u QUIL_LIBRARY -u QUIL_SCAN_LIBRARY PATH="$root/usr/bin:$PATH" \
    PYTHONPATH="$root/usr/lib/python3/dist-packages" timeout 120 python3 -c '
import sys, quil
sheets = list(quil.scan(sys.argv[1], [sys.argv[2]]))
print([(s.ok, s.sheet_id) for s in sheets])
assert [(s.ok, s.sheet_id) for s in sheets] == [(True, "T-0001"), (True, "T-0002")]
' "$out/ids.job.toml" "$out/ids.pdf" >"$out/python-scan.txt" 2>&1 && scan_ok=1 || scan_ok=0
cat "$out/python-scan.txt"
check "the unpacked python3-quil reads a printed sheet through libquil-scan.so.0" test $scan_ok -eq 1

echo "== every example of the installed help and man pages, against the unpacked packages"
examples_started=$SECONDS
# Each example command line runs as written (installed paths taken inside the unpacked root),
# with the unpacked virtual reader where it needs a reader; a path the help names that the
# packages do not hold fails.
if timeout 600 python3 scripts/check-help-examples.py "$root" "$lib" "$out/help-examples" \
    >"$out/help-examples.txt" 2>&1; then examples_ok=1; else examples_ok=0; fi
grep -v '^ok ' "$out/help-examples.txt" || true
check "every help example runs and every path the help names is installed" test $examples_ok -eq 1
examples_seconds=$((SECONDS - examples_started))

echo "deb-check: build ${built} s, lintian ${linted} s, checks $((SECONDS - built - linted)) s" \
    "(the help examples ${examples_seconds} s of them)"
[ $fail -eq 0 ] && echo "deb-check: all checks passed ($out)"
exit $fail
