#!/bin/sh
# Installs the Debian packages a make target needs, when they are missing:
#     sh scripts/install-deps.sh TARGET     (build, demo, check, fuzz, bench, package)
# As root it runs apt-get; otherwise it prints, on one line, what is
# missing and the command that installs it, and fails.
# Each target's list is built from the lists above it; a new test or tool
# adds its packages to the target that runs it.
set -e
target=${1:-build}

# The externals and their help patches (make, make install).
build="cmake make g++ puredata-dev"
# The demo patch runs in the real Pd.
demo="$build puredata-core"
# Configuring the test tree: the unit tests (GoogleTest), the scripts that
# drive the real Pd, the fuzzers (clang with libFuzzer and the sanitizer
# runtimes) and valgrind, which runs the real Pd under a memory checker.
tests="$demo binutils python3 libgtest-dev clang libclang-rt-14-dev valgrind"
# make check: everything above, and
# - the help-patch screenshots: Pd's GUI on a virtual X display, xwininfo
#   to find the patch window, xwd to grab it and netpbm to make a PNG;
# - the Windows DLLs: MinGW-w64's C++ cross-compiler (win32 thread model,
#   so no winpthread DLL) with its binutils (dlltool, objdump);
# - the deken package: zip makes it, unzip unpacks it in its test.
check="$tests puredata-gui xvfb xauth x11-utils x11-apps netpbm"
check="$check g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 zip unzip"
# make fuzz: the fuzzers are built in the test tree.
fuzz="$tests"
# make bench: the in-process benchmark uses Google Benchmark.
bench="$tests libbenchmark-dev"
# make package: the Windows DLLs and the archive.
package="$build python3 g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 zip"

case $target in
build) packages=$build ;;
demo) packages=$demo ;;
check) packages=$check ;;
fuzz) packages=$fuzz ;;
bench) packages=$bench ;;
package) packages=$package ;;
*) echo "$0: unknown target '$target'" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
    echo "make $target: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
else
    echo "make $target needs the Debian packages$missing: run sudo apt-get install --no-install-recommends$missing" >&2
    exit 1
fi
