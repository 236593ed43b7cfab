#!/bin/sh
# Builds the externals for another platform or float size, in its own tree
# below the main build tree:
#   windows    Windows amd64 DLLs (32-bit floats), cross-built with
#              MinGW-w64                                     -> BUILD/windows
#   windows64  the same for Pd with 64-bit floats            -> BUILD/windows64
#   float64    Linux amd64 externals for Pd with 64-bit floats, and the unit
#              tests in the test host compiled the same way  -> BUILD/float64
#   arm64      Linux on 64-bit ARM (aarch64), cross-built     -> BUILD/arm64
#   armhf      Linux on 32-bit ARM (ARMv7, hard float)        -> BUILD/armhf
#   windows-unit, windows64-unit
#              the unit tests for Windows, against the DLLs of the windows
#              or windows64 tree (build that first), with the test host as
#              pd.dll                          -> BUILD/windows-unit, ...64-unit
# Each tree's library folder, TREE/streamfit, holds the externals and the
# help patches, ready for a Pd of that platform: pd -path TREE/streamfit.
# usage: scripts/build-variant.sh VARIANT BUILD [JOBS] [externals]
# With "externals" the float64 tree builds only the externals (for a package).
set -e
kind=$1
build=$2
jobs=${3:-$(nproc 2>/dev/null || echo 2)}
only=$4
src=$(cd "$(dirname "$0")/.." && pwd)
usage="usage: $0 windows|windows64|float64|arm64|armhf|windows-unit|windows64-unit BUILD [JOBS] [externals]"
[ -n "$kind" ] && [ -n "$build" ] || { echo "$usage" >&2; exit 2; }

# Warnings stop the build here when they do in the main tree (make check).
werror=$(sed -n 's/^STREAMFIT_WERROR:BOOL=//p' "$build/CMakeCache.txt" 2>/dev/null)
werror="-DSTREAMFIT_WERROR=${werror:-OFF}"

cross() {   # TREE TOOLCHAIN [cmake options]
    tree=$1; toolchain=$2; shift 2
    cmake -S "$src" -B "$build/$tree" -DCMAKE_BUILD_TYPE=Release "$werror" \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/$toolchain.cmake" -DSTREAMFIT_TESTS=OFF "$@"
    cmake --build "$build/$tree" -j"$jobs"
}

case $kind in
windows) cross windows mingw-w64 ;;
windows64) cross windows64 mingw-w64 -DPD_FLOATSIZE=64 ;;
arm64) cross arm64 linux-arm64 ;;
armhf) cross armhf linux-armhf ;;
windows-unit|windows64-unit)
    dlls=${kind%-unit}
    floatsize=32
    [ "$dlls" = windows64 ] && floatsize=64
    cmake -S "$src/tests/windows" -B "$build/$kind" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" \
        -DCMAKE_CXX_COMPILER=/usr/bin/x86_64-w64-mingw32-g++-posix \
        -DCMAKE_C_COMPILER=/usr/bin/x86_64-w64-mingw32-gcc-posix \
        -DPD_FLOATSIZE=$floatsize -DLIBDIR="$(cd "$build/$dlls/streamfit" && pwd)"
    cmake --build "$build/$kind" -j"$jobs"
    ;;
float64)
    tests=ON
    [ "$only" = externals ] && tests=OFF
    cmake -S "$src" -B "$build/float64" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$werror" \
        -DPD_FLOATSIZE=64 -DSTREAMFIT_TESTS=$tests
    cmake --build "$build/float64" -j"$jobs" --target externals
    [ "$only" = externals ] || cmake --build "$build/float64" -j"$jobs" --target unit_tests
    ;;
*)
    echo "$0: unknown variant '$kind'" >&2
    echo "$usage" >&2
    exit 2
    ;;
esac
