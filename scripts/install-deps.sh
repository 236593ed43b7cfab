#!/bin/sh
# Installs the Debian packages that building and testing streamfit need,
# when they are missing. As root it runs apt-get; otherwise it prints the
# command to run.
set -e

PACKAGES="cmake make g++ binutils python3 puredata-core puredata-dev libgtest-dev"
# The in-process speed benchmark (make bench).
PACKAGES="$PACKAGES libbenchmark-dev"
# The help-patch screenshots: Pd's GUI on a virtual X display, xwininfo to
# find the patch window, xwd to grab it and netpbm to turn that into a PNG.
PACKAGES="$PACKAGES puredata-gui xvfb xauth x11-utils x11-apps netpbm"
# The fuzzers: clang with libFuzzer and the sanitizer runtimes; valgrind
# runs the real Pd under a memory checker.
PACKAGES="$PACKAGES clang libclang-rt-14-dev valgrind"
# The Windows DLLs: MinGW-w64's C++ cross-compiler (win32 thread model, so
# no winpthread DLL) with its binutils (dlltool, objdump).
PACKAGES="$PACKAGES g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64"
# The deken package: zip makes it, unzip unpacks it in its test.
PACKAGES="$PACKAGES zip unzip"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = 0 ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends $missing
else
    echo "streamfit needs these Debian packages:$missing" >&2
    echo "run: sudo apt-get install -y --no-install-recommends$missing" >&2
    exit 1
fi
