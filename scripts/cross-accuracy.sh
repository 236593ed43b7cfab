#!/bin/sh
# bench/accuracy.py on ARM: builds its driver (the objects in the test host)
# with Debian's cross compiler for arm64 or armhf into BUILD/accuracy-CPU,
# and runs the benchmark with the driver under qemu-user. The fits keep
# their sums in long double, which is a 128-bit software type on arm64 and
# the same as double on armhf, so their accuracy there is their own.
# usage: scripts/cross-accuracy.sh arm64|armhf BUILD [accuracy.py options]
set -e
cpu=$1
build=$2
[ -n "$cpu" ] && [ -n "$build" ] || { echo "usage: $0 arm64|armhf BUILD [options]" >&2; exit 2; }
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
case $cpu in
arm64) triplet=aarch64-linux-gnu; qemu=qemu-aarch64 ;;
armhf) triplet=arm-linux-gnueabihf; qemu=qemu-arm ;;
*) echo "$0: unknown CPU '$cpu' (arm64 or armhf)" >&2; exit 2 ;;
esac
sh "$src/scripts/install-deps.sh" hosts
dir=$build/accuracy-$cpu
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
echo "building the accuracy driver for $cpu in $dir"
# Linked statically, so that qemu needs no library folder.
$triplet-g++ -std=c++17 -O2 -ffp-contract=off -static -DPD_FLOATSIZE=32 -DSTREAMFIT_TEST_HOST \
    -I/usr/include/pd -I"$src/tests/host" \
    "$src/bench/accuracy_driver.cpp" "$src/tests/host/testhost.cpp" \
    $(sed -n "s|^\([a-z][a-z]*\).*|$src/\1/\1.cpp|p" "$src/objects.txt") \
    -o "$dir/accuracy_driver"
printf '#!/bin/sh\nexec %s %s "$@"\n' "$qemu" "$dir/accuracy_driver" > "$dir/run"
chmod +x "$dir/run"
exec python3 "$src/bench/accuracy.py" --driver "$dir/run" "$@"
