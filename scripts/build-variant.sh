#!/bin/sh
# Builds the externals for another platform or float size, in its own tree
# below the main build tree:
#   windows  64-bit Windows DLLs, cross-built with MinGW-w64  -> BUILD/windows
#   float64  Linux externals for Pd with 64-bit floats, and the unit tests
#            in the test host compiled the same way            -> BUILD/float64
# usage: scripts/build-variant.sh windows|float64 BUILD [JOBS] [externals]
# With "externals" the float64 tree builds only the externals (for a package).
set -e
kind=$1
build=$2
jobs=${3:-$(nproc 2>/dev/null || echo 2)}
only=$4
src=$(cd "$(dirname "$0")/.." && pwd)
[ -n "$kind" ] && [ -n "$build" ] || { echo "usage: $0 windows|float64 BUILD [JOBS]" >&2; exit 2; }

case $kind in
windows)
    cmake -S "$src" -B "$build/windows" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" -DSTREAMFIT_TESTS=OFF
    cmake --build "$build/windows" -j"$jobs"
    ;;
float64)
    cmake -S "$src" -B "$build/float64" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPD_FLOATSIZE=64
    cmake --build "$build/float64" -j"$jobs" --target \
        quadacc quadwin slopeacc slopewin ringkeep
    [ "$only" = externals ] || cmake --build "$build/float64" -j"$jobs" --target unit_tests
    ;;
*)
    echo "$0: unknown variant '$kind' (windows or float64)" >&2
    exit 2
    ;;
esac
