#!/usr/bin/env bash
# Installs the Debian packages that one purpose of the project needs, and nothing else.
#
#   install-deps.sh PURPOSE|PACKAGE...
#
# Purposes: build (the library, the programs, the demo), test, fuzz, memcheck, packaging,
# windows (through install-windows-deps.sh, which adds the i386 architecture first). Any other
# word is a package name, added as it is. Without a purpose: build.
# As root it runs apt-get for what is missing; otherwise it prints the apt-get line for exactly
# what is missing and stops with status 1.
set -euo pipefail

# One package a line, with the reason. Keep each list to its own purpose.
build=(
    g++                      # the compiler
    make                     # the front door
    cmake                    # the build
    ninja-build              # the build
    pkg-config               # the build finds libpng and friends
    libcli11-dev             # quil: command-line arguments
    libpng-dev               # quil: pictures of sheets and forms
    libfreetype-dev          # quil: text in pictures
    fonts-dejavu-core        # quil: the font of the text in pictures
    libtomlplusplus-dev      # quil: job files
    libxlsxwriter-dev        # quil: spreadsheets
    libcpp-httplib-dev       # quil review: the local review page's HTTP server
    nettle-dev               # quil: the SHA-256 of the form file that results carry
    libsimdjson-dev          # quil score and report: reading results files
    libftdi1-2               # readers on USB: the library loads libftdi1.so.2 at run time
    libftdi1-dev             # readers on USB: libftdi1's types and detach modes, at build time
    libcairo2-dev            # quil print: printable answer sheets as PDF
    libopencv-core-dev       # the scan library: images and matrices
    libopencv-imgproc-dev    # the scan library: finding the corner marks, warping, sampling
    libopencv-imgcodecs-dev  # the scan library: reading PNG, JPEG and TIFF scans
    libopencv-calib3d-dev    # the scan library: fitting the sheet's homography
    libpoppler-cpp-dev       # the scan library: the pages of PDF scans
    libqrencode-dev          # the scan library: an exam or sheet ID printed as a QR code
    libzxing-dev             # the scan library: reading the ID's QR code back from a scan
)
test=(
    libgtest-dev             # the test suites
    libgmock-dev             # the test suites
    libbenchmark-dev         # make bench
    python3                  # the statistics cross-check and the package checks
    python3-pytest           # the Python package's tests
    python3-venv             # the Python package's offline install into a bare venv
    python3-openpyxl         # reading back the spreadsheets quil writes
    libreoffice-calc-nogui   # the scores' CSV opened as a spreadsheet opens it: numbers as numbers
    chromium                 # the HTML report, rendered headless
    chromium-driver          # quil review: the review page driven in a real browser
    poppler-utils            # pdfinfo: a student's report page prints on one A4 page
    python3-selenium         # quil review: the review page driven in a real browser
    strace                   # tests that watch what the programs ask of the system
    mono-mcs                 # the C# declarations, compiled and called
    mono-runtime             # the C# declarations, run
    fpc                      # the Pascal declarations, compiled and called
    clang-format             # scripts/check-format.sh: the C and C++ files as .clang-format has them
    stress-ng                # the suite under load, by hand (docs/testing.md)
)
fuzz=(
    clang-14                 # libFuzzer targets
    libclang-rt-14-dev       # libFuzzer and sanitizer runtimes
)
memcheck=(
    valgrind                 # make valgrind
)
packaging=(
    build-essential          # dpkg-buildpackage checks for it
    dpkg-dev                 # dpkg-buildpackage, dpkg-gensymbols, dpkg-shlibdeps
    debhelper                # debian/rules
    fakeroot                 # building the packages without root
    help2man                 # the man pages, from the programs' --help
    lintian                  # checking the packages
    dh-python                # python3-quil: pybuild and the python3 dependencies
    python3-all              # python3-quil: built for every supported Python 3
    pybuild-plugin-pyproject # python3-quil: pybuild through the package's pyproject.toml
)
windows=(
    g++-mingw-w64-i686       # quil.dll for 32-bit Windows
    g++-mingw-w64-x86-64     # quil.dll for 64-bit Windows
    binutils-mingw-w64-i686  # dlltool, objdump for the 32-bit DLL
    binutils-mingw-w64-x86-64
    googletest               # the test suites, built again with the cross compiler
    wine                     # running the Windows tests
    wine64
    wine32:i386
    llvm                     # llvm-dlltool: quil.lib for Visual C++
    lld                      # lld-link: linking the Visual C++ import test
    clang-14                 # compiling the Visual C++ import test
    zip                      # make windows-dist
    dpkg-dev                 # apt-get source: the libraries of quil.exe from Debian's sources
    fonts-dejavu-core        # the font that ships beside quil.exe (its pictures' text)
    procps                   # pgrep and ps: the Ctrl-C test of quil.exe under wine
)

packages=()
purposes=()
while [ $# -gt 0 ]; do
    case $1 in
        build|test|fuzz|memcheck|packaging|windows) purposes+=("$1") ;;
        demo) purposes+=(build) ;;
        *) packages+=("$1") ;;
    esac
    shift
done
[ ${#purposes[@]} -eq 0 ] && [ ${#packages[@]} -eq 0 ] && purposes=(build)
for purpose in ${purposes[@]+"${purposes[@]}"}; do
    declare -n list=$purpose
    packages+=("${list[@]}")
    unset -n list
done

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
    echo "Missing for ${purposes[*]:-this purpose}: ${missing[*]}" >&2
    echo "Install them with:" >&2
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
fi
