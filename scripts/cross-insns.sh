#!/bin/sh
# Instructions per point of each fit object on x86, 64-bit ARM and 32-bit
# ARM, counted under qemu-user one instruction at a time: the program of
# bench/insn_driver.cpp, built statically for each CPU, is run with FEW and
# with MANY points, and the difference is divided by MANY - FEW. qemu's
# timings say nothing about ARM hardware (it runs software floating point
# faster per instruction than hardware floating point), its instruction
# counts do. The windows also run with a span of 250 (x moves 0.5 a point,
# so it holds 501 of the capacity of 1000): "quadwin+span", "slopewin+span".
# usage: scripts/cross-insns.sh BUILD [FEW MANY]
set -e
build=$1
few=${2:-300}
many=${3:-800}
[ -n "$build" ] || { echo "usage: $0 BUILD [FEW MANY]" >&2; exit 2; }
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$build/insns
mkdir -p "$dir"
count() {
    "$@" 2>/dev/null | grep -c '^Trace' || true
}
printf '%-13s %10s %10s %10s\n' object x86_64 arm64 armhf
for cpu in x86_64 arm64 armhf; do
    case $cpu in
    x86_64) cxx=g++; qemu=qemu-x86_64 ;;
    arm64) cxx=aarch64-linux-gnu-g++; qemu=qemu-aarch64 ;;
    armhf) cxx=arm-linux-gnueabihf-g++; qemu=qemu-arm ;;
    esac
    $cxx -std=c++17 -O2 -ffp-contract=off -static -DPD_FLOATSIZE=32 -DSTREAMFIT_TEST_HOST \
        -I/usr/include/pd -I"$src/tests/host" \
        "$src/bench/insn_driver.cpp" "$src/tests/host/testhost.cpp" \
        "$src/quadacc/quadacc.cpp" "$src/quadwin/quadwin.cpp" \
        "$src/slopeacc/slopeacc.cpp" "$src/slopewin/slopewin.cpp" \
        "$src/ringkeep/ringkeep.cpp" -o "$dir/insn_driver-$cpu"
done
# Windows also with a span of 250 (x moves on by 0.5 a point), the
# accumulators with a half-life of 100 (200 points): rows quadwin+span,
# slopewin+span, quadacc-h and slopeacc-h.
for row in quadwin quadwin+span quadacc quadacc-h slopewin slopewin+span slopeacc slopeacc-h; do
    cls=${row%+span}
    cls=${cls%-h}
    extra=
    [ "$row" = "$cls+span" ] && extra=250
    [ "$row" = "$cls-h" ] && extra=100
    line=$(printf '%-13s' $row)
    for cpu in x86_64 arm64 armhf; do
        case $cpu in
        x86_64) qemu=qemu-x86_64 ;;
        arm64) qemu=qemu-aarch64 ;;
        armhf) qemu=qemu-arm ;;
        esac
        a=$(count $qemu -singlestep -d nochain,exec -D /dev/stdout "$dir/insn_driver-$cpu" $cls 1000 $few $extra)
        b=$(count $qemu -singlestep -d nochain,exec -D /dev/stdout "$dir/insn_driver-$cpu" $cls 1000 $many $extra)
        line="$line $(printf '%10d' $(( (b - a) / (many - few) )))"
    done
    echo "$line"
done
