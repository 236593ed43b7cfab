#!/bin/sh
# make fuzz: runs the five fuzzers at once for SECONDS each (default 300),
# each growing its corpus in BUILD/fuzz/corpus-OBJ; a crash or a mismatch
# with the model is saved as BUILD/fuzz/OBJ-crash-*. Prints each fuzzer's
# closing figures and fails if any of them failed.
set -u
BUILD=${1:-build}
SECONDS_EACH=${2:-300}
dir=$BUILD/fuzz
status=0
src=$(cd "$(dirname "$0")/.." && pwd)
# The objects of objects.txt: the first word of each line not a comment.
objects=$(sed -n 's/^\([a-z][a-z]*\).*/\1/p' "$src/objects.txt")
pids=""
for o in $objects; do
    mkdir -p "$dir/corpus-$o"
    "$dir/fuzz_$o" -max_total_time="$SECONDS_EACH" -max_len=4096 \
        -print_funcs=0 -print_final_stats=1 -artifact_prefix="$dir/$o-" \
        "$dir/corpus-$o" > "$dir/$o.log" 2>&1 &
    pids="$pids $!:$o"
done
for p in $pids; do
    pid=${p%%:*}
    o=${p#*:}
    if wait "$pid"; then
        echo "ok   fuzz_$o"
    else
        echo "FAIL fuzz_$o (see $dir/$o.log)"
        status=1
    fi
    grep -E '^#[0-9]+.*DONE|inputs,|stat::number_of_executed_units|^\*\*\*' "$dir/$o.log" | sed 's/^/     /'
    echo "     corpus: $(ls "$dir/corpus-$o" | wc -l) inputs"
done
exit $status
