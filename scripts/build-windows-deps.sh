#!/usr/bin/env bash
# Builds the libraries quil.exe links, for 32-bit and 64-bit Windows, from Debian's own source
# packages: zlib, libpng, FreeType, libxlsxwriter, nettle and simdjson, static, with the MinGW-w64
# compilers of the DLL build. The header-only CLI11 and toml++ are taken as they are from
# Debian's -dev packages. Each architecture gets a prefix (include/, lib/, lib/pkgconfig,
# lib/cmake) that the Windows build searches; a package is built again only when Debian's
# version of it changes.
# The source lines (deb-src) for the archive the machine already uses are added once, as root,
# in /etc/apt/sources.list.d/quil-deb-src.sources.
# Usage: build-windows-deps.sh [PREFIX-ROOT]   prints nothing but errors and the prefixes.
# Environment: QUIL_WINDOWS_DEPS (default ${XDG_CACHE_HOME:-$HOME/.cache}/quil-windows-deps),
# JOBS (default 4).
set -eEuo pipefail
cache=${1:-${QUIL_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/quil-windows-deps}}
jobs=${JOBS:-4}
here=$(cd "$(dirname "$0")" && pwd)
packages=(zlib libpng1.6 freetype libxlsxwriter nettle simdjson)
# Raised when a build below changes, so that the cached builds are made again.
recipe=2
mkdir -p "$cache/src"
cache=$(cd "$cache" && pwd)
log=$cache/build.log

# The deb-src twin of every deb source of Debian's archive the machine uses (deb822 stanzas and
# one-line entries alike).
add_source_lines() {
    local list=/etc/apt/sources.list.d/quil-deb-src.sources
    [ -f "$list" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "The Debian source lines are missing; run once as root: sudo bash $0" >&2
        exit 1
    fi
    local tmp
    tmp=$(mktemp)
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /Types:[^\n]*deb/ && /URIs:[^\n]*debian\.org/ {
                 sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        awk '$1 == "deb" && $0 ~ /debian\.org/ { $1 = ""; print "#" $0 }' "$f" |
            while read -r _ rest; do
                set -- $rest
                [ "${1:0:1}" = "[" ] && shift
                printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n\n' \
                    "$1" "$2" "${*:3}" >>"$tmp"
            done
    done
    if [ ! -s "$tmp" ]; then
        rm -f "$tmp"
        echo "No Debian archive among the machine's apt sources" >&2
        exit 1
    fi
    { echo "# Added by quil's scripts/build-windows-deps.sh: Debian's sources, for the Windows libraries."
      cat "$tmp"; } >"$list"
    rm -f "$tmp"
    apt-get -o DPkg::Lock::Timeout=600 update -qq
}

# The versions of source package $1 that apt knows, newest first.
source_versions() {
    apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u -r -V
}

# Unpacks source package $1 at version $2 into $cache/src once. A version that a mirror does
# not serve (a security update not mirrored, say) fails, and the caller takes the next one.
unpack() {
    local pkg=$1 version=$2 dir=$cache/src/$1_$2
    [ -f "$dir/.unpacked" ] && return 0
    rm -rf "$dir"
    mkdir -p "$dir"
    if ! (cd "$dir" && apt-get source -qq "$pkg=$version" >>"$log" 2>&1); then
        rm -rf "$dir"
        return 1
    fi
    touch "$dir/.unpacked"
}

tree_of() { find "$cache/src/$1_$2" -mindepth 1 -maxdepth 1 -type d | head -n 1; }

cmake_build() {
    local src=$1 build=$2 prefix=$3 arch=$4
    shift 4
    rm -rf "$build"
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$here/../cmake/toolchains/mingw-$arch.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
        -DQUIL_WINDOWS_DEPS="$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DCMAKE_C_FLAGS="-O2" "$@" >>"$log" 2>&1
    cmake --build "$build" -j "$jobs" >>"$log" 2>&1
    cmake --install "$build" >>"$log" 2>&1
}

# zlib's own sources compiled as they are (Debian's tree has no Windows makefile).
build_zlib() {
    local src=$1 prefix=$2 cc=$3-w64-mingw32-gcc-posix obj=$1/build-$3 f
    rm -rf "$obj"
    mkdir -p "$obj" "$prefix/lib" "$prefix/include"
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
        inflate inftrees trees uncompr zutil; do
        "$cc" -O2 -c "$src/$f.c" -o "$obj/$f.o"
    done
    rm -f "$prefix/lib/libz.a"
    "$3-w64-mingw32-ar" rcs "$prefix/lib/libz.a" "$obj"/*.o
    cp "$src/zlib.h" "$src/zconf.h" "$prefix/include/"
}

build_libpng1.6() {
    cmake_build "$1" "$1/build-$3" "$2" "$3" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF
}

build_freetype() {
    cmake_build "$1" "$1/build-$3" "$2" "$3" -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_HARFBUZZ=ON \
        -DFT_DISABLE_BROTLI=ON -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON
}

build_libxlsxwriter() {
    cmake_build "$1" "$1/build-$3" "$2" "$3" -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF \
        -DBUILD_EXAMPLES=OFF
    # Static only: zlib must follow the library on every link line.
    local pc=$2/lib/pkgconfig/xlsxwriter.pc
    if [ -f "$pc" ] && ! grep -q -- " -lz" "$pc"; then
        sed -i 's/^Libs: \(.*\)$/Libs: \1 -lz/; /^Requires.private:/d' "$pc"
    fi
}

# nettle's hashes only (the SHA-256 of a form file): no public-key part, so no GMP, and the
# portable C code rather than the assembler.
build_nettle() {
    local src=$1 prefix=$2 obj=$1/build-$3
    rm -rf "$obj"
    mkdir -p "$obj"
    (cd "$obj" && "$src/configure" --host="$3-w64-mingw32" --prefix="$prefix" \
        --libdir="$prefix/lib" CC="$3-w64-mingw32-gcc-posix" CFLAGS="-O2" --enable-static \
        --disable-shared --disable-assembler --disable-openssl --disable-documentation \
        --disable-public-key --disable-fat >>"$log" 2>&1 &&
        make -j "$jobs" libnettle.a >>"$log" 2>&1 &&
        make install-static install-headers install-pkgconfig >>"$log" 2>&1)
}

# simdjson's one-file build (singleheader/) as it is, and a CMake package of its static library.
# For 32-bit Windows simdjson has only its portable kernel, which it says on every compile.
build_simdjson() {
    local src=$1 prefix=$2 obj=$1/build-$3 version
    rm -rf "$obj"
    mkdir -p "$obj" "$prefix/lib/cmake/simdjson" "$prefix/include"
    "$3-w64-mingw32-g++-posix" -std=c++17 -O2 -DSIMDJSON_NO_PORTABILITY_WARNING \
        -c "$src/singleheader/simdjson.cpp" -o "$obj/simdjson.o" >>"$log" 2>&1
    rm -f "$prefix/lib/libsimdjson.a"
    "$3-w64-mingw32-ar" rcs "$prefix/lib/libsimdjson.a" "$obj/simdjson.o"
    cp "$src/singleheader/simdjson.h" "$prefix/include/"
    version=$(sed -n 's/^#define SIMDJSON_VERSION "*\([0-9.]*\)"*$/\1/p' \
        "$src/singleheader/simdjson.h" | head -n 1)
    cat >"$prefix/lib/cmake/simdjson/simdjson-config.cmake" <<'EOF'
# simdjson's static library, built from Debian's source package by build-windows-deps.sh.
if(NOT TARGET simdjson::simdjson)
    add_library(simdjson::simdjson STATIC IMPORTED)
    set_target_properties(simdjson::simdjson PROPERTIES
        IMPORTED_LOCATION "${CMAKE_CURRENT_LIST_DIR}/../../libsimdjson.a"
        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
        INTERFACE_COMPILE_DEFINITIONS SIMDJSON_NO_PORTABILITY_WARNING)
endif()
EOF
    cat >"$prefix/lib/cmake/simdjson/simdjson-config-version.cmake" <<EOF
# simdjson $version: any later 3.x satisfies a request for 3.
set(PACKAGE_VERSION "$version")
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION OR
   NOT PACKAGE_FIND_VERSION_MAJOR EQUAL "${version%%.*}")
    set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
    set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
EOF
}

# CLI11 and toml++ from their Debian -dev packages, with a CMake package of their headers.
copy_headers() {
    local prefix=$1
    mkdir -p "$prefix/include" "$prefix/lib/cmake/CLI11" "$prefix/lib/cmake/tomlplusplus"
    rm -rf "$prefix/include/CLI" "$prefix/include/toml++"
    cp -r /usr/include/CLI /usr/include/toml++ "$prefix/include/"
    cat >"$prefix/lib/cmake/CLI11/CLI11Config.cmake" <<'EOF'
# CLI11's headers, from Debian's libcli11-dev.
if(NOT TARGET CLI11::CLI11)
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    set_target_properties(CLI11::CLI11 PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF
    cat >"$prefix/lib/cmake/tomlplusplus/tomlplusplusConfig.cmake" <<'EOF'
# toml++'s headers, from Debian's libtomlplusplus-dev, used header-only.
if(NOT TARGET tomlplusplus::tomlplusplus)
    add_library(tomlplusplus::tomlplusplus INTERFACE IMPORTED)
    set_target_properties(tomlplusplus::tomlplusplus PROPERTIES
        INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
        INTERFACE_COMPILE_DEFINITIONS "TOML_HEADER_ONLY=1")
endif()
EOF
}

# The newest version of each package whose source can be fetched (or is already here).
versions=()
for pkg in "${packages[@]}"; do
    list=$(source_versions "$pkg")
    if [ -z "$list" ]; then
        add_source_lines
        list=$(source_versions "$pkg")
    fi
    chosen=
    for v in $list; do
        if unpack "$pkg" "$v"; then chosen=$v; break; fi
    done
    [ -n "$chosen" ] || { echo "No source of $pkg could be fetched (see $log)" >&2; exit 1; }
    versions+=("$chosen")
done

for arch in i686 x86_64; do
    prefix=$cache/$arch
    mkdir -p "$prefix/stamps"
    for i in "${!packages[@]}"; do
        pkg=${packages[$i]} v=${versions[$i]}
        stamp=$prefix/stamps/${pkg}_${v}_$recipe
        [ -f "$stamp" ] && continue
        rm -f "$prefix/stamps/${pkg}_"*
        echo "Building $pkg $v for $arch (log: $log)" >&2
        trap 'echo "Building $pkg for $arch failed; the end of $log:" >&2; tail -n 30 "$log" >&2' ERR
        "build_$pkg" "$(tree_of "$pkg" "$v")" "$prefix" "$arch"
        trap - ERR
        touch "$stamp"
    done
    copy_headers "$prefix"
    echo "$prefix"
done
