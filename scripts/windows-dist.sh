#!/usr/bin/env bash
# The Windows downloads: quil-VERSION-win32.zip and quil-VERSION-win64.zip in WIN_BUILD/dist,
# each with quil.dll (without its debug sections), quil.lib for Visual C++, libquil.dll.a for
# MinGW, quil.def, the headers, the declarations for other languages when bindings/ exists,
# the Windows documents and the licence; and quil.exe (without its debug sections) with the
# sample forms, jobs and decks, the font of its pictures, every document as text (CR LF) and a
# README.txt of the first steps.
# Environment: WIN_BUILD (default build-windows), JOBS (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
root=${WIN_BUILD:-build-windows}
WIN_BUILD=$root JOBS=${JOBS:-4} bash scripts/test-windows.sh build
root=$(cd "$root" && pwd)
deps=${QUIL_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/quil-windows-deps}
version=$(sed -n 's/^project.quil VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p "$root/dist"

for pair in "i686 win32" "x86_64 win64"; do
    set -- $pair
    arch=$1 name=quil-$version-$2
    build=$root/$arch
    stage=$root/dist/$name
    rm -rf "$stage" "$root/dist/$name.zip"
    mkdir -p "$stage/include/quil" "$stage/lib" "$stage/doc"
    "$arch-w64-mingw32-objcopy" --strip-debug "$build/bin/quil.dll" "$stage/quil.dll"
    cp "$build/quil.lib" "$build/libquil.dll.a" "$stage/lib/"
    cp src/api/quil.def "$stage/lib/"
    cp include/quil/quil.h include/quil/quil_ext.h "$stage/include/quil/"
    [ -d bindings ] && cp -r bindings "$stage/bindings"
    "$arch-w64-mingw32-objcopy" --strip-debug "$build/bin/quil.exe" "$stage/quil.exe"
    mkdir -p "$stage/examples" "$stage/fonts"
    cp -r examples/forms examples/jobs examples/decks "$stage/examples/"
    cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf "$stage/fonts/"
    cp /usr/share/doc/fonts-dejavu-core/copyright "$stage/fonts/LICENSE-DejaVu.txt"
    for doc in docs/*.md; do cp "$doc" "$stage/doc/$(basename "$doc" .md).txt"; done
    # The copyright files of what quil.exe has inside, from Debian.
    mkdir -p "$stage/licences"
    for pkg in zlib libpng1.6 freetype libxlsxwriter nettle simdjson; do
        copyright=$(ls -d "$deps/src/${pkg}_"*/*/debian/copyright 2>/dev/null | tail -n 1)
        cp "$copyright" "$stage/licences/$pkg.txt"
    done
    cp /usr/share/doc/libcli11-dev/copyright "$stage/licences/cli11.txt"
    cp /usr/share/doc/libtomlplusplus-dev/copyright "$stage/licences/tomlplusplus.txt"
    cp scripts/windows-README.txt "$stage/README.txt"
    cp LICENSE "$stage/LICENSE.txt"
    # Windows readers expect CR LF in the documents; the examples stay as the program's tests
    # read them.
    for text in "$stage"/*.txt "$stage"/doc/*.txt "$stage"/fonts/*.txt "$stage"/licences/*.txt; do
        sed -i 's/\r\?$/\r/' "$text"
    done
    (cd "$root/dist" && TZ=UTC zip -qrX "$name.zip" "$name")
    echo "$root/dist/$name.zip"
done
