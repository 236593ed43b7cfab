#!/bin/sh
# make fuzz: runs the five fuzzers for SECONDS (default 300) on JOBS cores
# (default 5), each object's corpus in BUILD/fuzz/corpus-OBJ; a crash, a
# mismatch with the model, a timeout or a leak is saved as
# BUILD/fuzz/OBJ-crash-* (-timeout-*, -leak-*, -oom-*).
#
# With JOBS >= 5 all five run at once, the cores shared out among them
# (JOBS/5 processes each, the remainder to the first objects), sharing
# each object's corpus; with fewer cores the objects run JOBS at a time,
# SECONDS each. Prints per object: top-level messages (and through
# feedback), messages per second per core, findings, and the coverage of
# its corpus afterwards (edges, libFuzzer's cov:). Fails if any process
# found anything.
set -u
BUILD=${1:-build}
SECONDS_EACH=${2:-300}
JOBS=${3:-5}
dir=$BUILD/fuzz
# AddressSanitizer keeps every distinct stack that allocated, and the
# fuzzers' feedback makes endless distinct ones: over an hour that alone
# passes libFuzzer's 2 GB limit. Without those stacks a report still shows
# where the fault happened; running the saved input again gives them all.
export ASAN_OPTIONS="${ASAN_OPTIONS:-malloc_context_size=0}"
src=$(cd "$(dirname "$0")/.." && pwd)
# The objects of objects.txt: the first word of each line not a comment.
objects=$(sed -n 's/^\([a-z][a-z]*\).*/\1/p' "$src/objects.txt")
[ "$JOBS" -ge 1 ] 2>/dev/null || JOBS=1

# One process: OBJ WORKER; its log BUILD/fuzz/OBJ.WORKER.log ends with the
# seconds it took.
run_worker() {
    o=$1
    w=$2
    log="$dir/$o.$w.log"
    start=$(date +%s.%N)
    "$dir/fuzz_$o" -max_total_time="$SECONDS_EACH" -max_len=4096 -timeout=10 \
        -seed=$((1000 * w + 1 + $(date +%s) % 1000)) -print_funcs=0 \
        -print_final_stats=1 -artifact_prefix="$dir/$o-" \
        "$dir/corpus-$o" > "$log" 2>&1
    rc=$?
    end=$(date +%s.%N)
    echo "elapsed $(awk "BEGIN { print $end - $start }") rc $rc" >> "$log"
}

# Processes per object.
workers() {
    i=0
    for o in $objects; do
        if [ "$o" = "$1" ]; then
            if [ "$JOBS" -ge 5 ]; then
                n=$((JOBS / 5))
                [ "$i" -lt $((JOBS % 5)) ] && n=$((n + 1))
                echo "$n"
            else
                echo 1
            fi
            return
        fi
        i=$((i + 1))
    done
}

mkdir -p "$dir"
marker="$dir/.fuzz-start"
touch "$marker"
rm -f "$dir"/*.log
for o in $objects; do
    mkdir -p "$dir/corpus-$o"
done

if [ "$JOBS" -ge 5 ]; then
    for o in $objects; do
        w=0
        while [ "$w" -lt "$(workers "$o")" ]; do
            run_worker "$o" "$w" &
            w=$((w + 1))
        done
    done
    wait
else
    set -- $objects
    while [ $# -gt 0 ]; do
        k=0
        while [ "$k" -lt "$JOBS" ] && [ $# -gt 0 ]; do
            run_worker "$1" 0 &
            shift
            k=$((k + 1))
        done
        wait
    done
fi

status=0
printf '%-9s %14s %14s %12s %9s %8s\n' object messages "fed back" "msg/s/core" findings edges
for o in $objects; do
    msgs=0
    nested=0
    secs=0
    failed=0
    for log in "$dir/$o".*.log; do
        line=$(grep -E "^$o: [0-9]+ inputs," "$log" | tail -n 1)
        if [ -n "$line" ]; then
            msgs=$((msgs + $(echo "$line" | sed -E 's/.* inputs, ([0-9]+) messages.*/\1/')))
            nested=$((nested + $(echo "$line" | sed -E 's/.* and ([0-9]+) more through.*/\1/')))
        fi
        el=$(sed -n 's/^elapsed \([0-9.]*\) rc \([0-9]*\)$/\1/p' "$log")
        rc=$(sed -n 's/^elapsed \([0-9.]*\) rc \([0-9]*\)$/\2/p' "$log")
        secs=$(awk "BEGIN { print $secs + ${el:-0} }")
        [ "${rc:-1}" = 0 ] || failed=$((failed + 1))
    done
    found=$(find "$dir" -maxdepth 1 -name "$o-*" -newer "$marker" | wc -l)
    [ "$found" -lt "$failed" ] && found=$failed
    rate=$(awk "BEGIN { print ($secs > 0) ? int($msgs / $secs) : 0 }")
    # The coverage of the corpus as it stands, from one pass over it.
    edges=$("$dir/fuzz_$o" -runs=0 -max_len=4096 -timeout=10 "$dir/corpus-$o" 2>&1 \
        | sed -n 's/.*INITED cov: \([0-9]*\).*/\1/p' | tail -n 1)
    printf '%-9s %14s %14s %12s %9s %8s\n' "$o" "$msgs" "$nested" "$rate" "$found" "${edges:-?}"
    if [ "$found" -gt 0 ]; then
        status=1
        for log in "$dir/$o".*.log; do
            grep -E '^\*\*\*|^==[0-9]+==ERROR|^SUMMARY' "$log" | head -n 3 | sed "s|^|    $log: |"
        done
    fi
done
echo "logs: $dir/OBJ.N.log; corpora: $dir/corpus-OBJ ($SECONDS_EACH s each, $JOBS cores)"
exit $status
