#!/bin/sh
# Installs the Debian packages a make target needs, when they are missing:
#     sh scripts/install-deps.sh [--check] TARGET
# TARGET: build, demo, test, check, fuzz, bench, package, or the parts of
# check: hosts (the Pd test hosts) and cross (the ARM cross compilers).
# As root it runs apt-get; otherwise, or with --check, it never does: it
# prints, on one line, what is missing and the command that installs it,
# and fails. Each list is built from the lists above it; a new test or
# tool adds its packages to the target that runs it. The names are those
# of Debian 12 and 13 and of Ubuntu 24.04 and later (universe), with no
# compiler version in them.
set -e
install=yes
if [ "$1" = --check ]; then install=""; shift; fi
target=${1:-build}

# The externals and their help patches (make, make install).
build="cmake make g++ puredata-dev"
# The demo patch runs in the real Pd.
demo="$build puredata-core"
# make test, and the test tree: the unit tests (GoogleTest), the scripts
# that drive the real Pd, the fuzzers (clang with libFuzzer and the
# sanitizer runtimes) and valgrind, which runs the real Pd under a memory
# checker.
tests="$demo binutils python3 libgtest-dev clang libclang-rt-dev valgrind"
# The help-patch screenshots: Pd's GUI on a virtual X display, xwininfo to
# find the patch window, xwd to grab it and netpbm to make a PNG.
gui="puredata-gui xvfb xauth x11-utils x11-apps netpbm"
# The Windows DLLs: MinGW-w64's C++ cross-compiler (win32 thread model, so
# no winpthread DLL) with its binutils (dlltool, objdump).
mingw="g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64"
# The ARM cross compilers with their C libraries (each brings its C++
# library).
cross="g++-aarch64-linux-gnu libc6-dev-arm64-cross g++-arm-linux-gnueabihf
libc6-dev-armhf-cross"
# The Pd test hosts (scripts/pd-hosts.sh): Debian's source package tools
# (dpkg-dev unpacks and patches Pd's source), the MinGW-w64 C compilers
# (and the posix-thread ones, for GoogleTest in the Windows unit tests),
# wine, qemu-user and the ARM cross compilers.
hosts="$cross $mingw dpkg-dev xz-utils gcc-mingw-w64-x86-64-win32
gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix wine wine64 qemu-user"
# make check: everything above; zip makes the deken package, unzip
# unpacks it in its test.
check="$tests $gui $hosts zip unzip"
# make fuzz: the fuzzers are built in the test tree.
fuzz="$tests"
# make bench: the in-process benchmark uses Google Benchmark.
bench="$tests libbenchmark-dev"
# make package: the Windows and ARM externals and the archive.
package="$build python3 $mingw $cross zip"

case $target in
build) packages=$build ;;
demo) packages=$demo ;;
test) packages=$tests ;;
check) packages=$check ;;
hosts) packages=$hosts ;;
cross) packages=$cross ;;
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

if [ -n "$install" ] && [ "$(id -u)" = 0 ]; then
    echo "make $target: installing$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
else
    echo "make $target needs the Debian packages$missing: run sudo apt-get install --no-install-recommends$missing (or make deps as root)" >&2
    exit 1
fi
