#!/usr/bin/env python3
"""What a message costs each object in the real Pd, next to [list].

For each object and capacity the script writes one patch with two copies of
the same loop: [until] sends POINTS messages (a list "x y" for the fit
objects, x drawn by [random 1000] and y counting up; a float counting up
for ringkeep) into the object, and into [list] in the other copy, the
floor. For the fit objects a third copy feeds [sffloor], an external of
the benchmarks' own (bench/pd/sffloor.cpp) that reads the point as they do
and sends the same outlets with constants (quadwin's eight, the last a
"fit" message, or with the argument 7 slopewin's seven): what a fit object costs beyond it is its
arithmetic and its bookkeeping, beyond Pd's dispatch of its messages.
[realtime] times each loop. The loops run alternately, REPS times each, in
one batch Pd that then quits; the best time of each counts. The table gives
the times, the object's ratio to [list] and to [sffloor] and, for the
windowed objects, the ratio to [list] over that of the same object at its
smallest capacity; a row for [sffloor] itself gives its own ratio to [list].
"""
import argparse
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import pdtools  # noqa: E402

POINTS = 1000000
CAPACITIES = {"quadwin": [3, 100, 10000, 1000000],
              "slopewin": [2, 100, 10000, 1000000],
              "ringkeep": [3, 100, 10000, 1000000],
              "quadacc": [None], "slopeacc": [None]}


def objects_in(lines):
    return sum(1 for l in lines if l.startswith(("#X obj", "#X msg")))


def loop(lines, k, target, kind):
    """Appends one timed loop, started by [r bench_run<k>], printing
    "bench: <k> <ms>"."""
    base = objects_in(lines)
    objs = [
        f"r bench_run{k}",          # 0
        "t b b b b",                # 1
        "realtime",                 # 2
        f"msg {POINTS}",            # 3
        "until",                    # 4
        "f",                        # 5
        "+ 1",                      # 6
        "msg 0",                    # 7 resets the counter
        "t f b",                    # 8
        "random 1000",              # 9
        "pack f f",                 # 10
        target,                     # 11
        f"list prepend {k}",        # 12
        "print bench",              # 13
    ]
    for i, o in enumerate(objs):
        kw = "msg" if o.startswith("msg ") else "obj"
        body = o[4:] if kw == "msg" else o
        lines.append(f"#X {kw} {10 + 200 * k} {10 + 25 * i} {body};")
    c = lambda a, ao, b, bi: lines.append(
        f"#X connect {base + a} {ao} {base + b} {bi};")
    c(0, 0, 1, 0)
    c(1, 3, 7, 0)      # first: counter to 0
    c(7, 0, 5, 1)
    c(1, 2, 2, 0)      # then: start the clock
    c(1, 1, 3, 0)      # then: the loop
    c(3, 0, 4, 0)
    c(4, 0, 5, 0)
    c(5, 0, 6, 0)
    c(6, 0, 5, 1)
    c(1, 0, 2, 1)      # last: read the clock
    c(2, 0, 12, 0)
    c(12, 0, 13, 0)
    if kind == "float":
        c(6, 0, 11, 0)
    else:
        c(6, 0, 8, 0)
        c(8, 1, 9, 0)
        c(9, 0, 10, 0)  # x, from 1000 values
        c(8, 0, 10, 1)  # y, the counter
        c(10, 0, 11, 0)


def floor_of(obj):
    """The [sffloor] with the object's outlets, or None (ringkeep)."""
    if obj.startswith("quad"):
        return "sffloor 8"
    if obj.startswith("slope"):
        return "sffloor 7"
    return None


def patch(obj, reps):
    lines = ["#N canvas 0 0 1600 800 10;"]
    targets = []
    floor = floor_of(obj)
    for r in range(reps):
        targets += ["list", obj] + ([floor] if floor and floor != obj else [])
    kind = "float" if obj.startswith("ringkeep") else "list"
    for k, t in enumerate(targets):
        loop(lines, k, t, kind)
    lb = objects_in(lines)
    lines.append("#X obj 10 700 loadbang;")
    runs = "".join(f" \\; bench_run{k} bang" for k in range(len(targets)))
    lines.append(f"#X msg 10 730{runs} \\; pd quit;")
    lines.append(f"#X connect {lb} 0 {lb + 1} 0;")
    return "\n".join(lines) + "\n", targets


def run(pd, libdir, obj, reps, timeout, ext):
    """Best [list], object and [sffloor] times in ms (the last None for
    ringkeep), or None on a timeout."""
    text, targets = patch(obj, reps)
    r = pdtools.run_patch(pd, text, timeout, lib=libdir, name="bench.pd",
                          flags=["-path", os.path.abspath(ext)])
    if r.timed_out:
        return None
    times = {}
    for line in r.lines:
        m = re.match(r"bench: (\d+) ([\d.e+-]+)$", line.strip())
        if m:
            times[int(m.group(1))] = float(m.group(2))
    if len(times) != len(targets):
        sys.exit(f"bench_pd: {obj}: Pd printed {len(times)} of "
                 f"{len(targets)} timings:\n" + "\n".join(r.lines))
    floor = min(t for k, t in times.items() if targets[k] == "list")
    own = min(t for k, t in times.items() if targets[k] == obj)
    fl = [t for k, t in times.items() if targets[k] == floor_of(obj)]
    return floor, own, (min(fl) if fl else None)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--lib", default="build/streamfit")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=300,
                    help="seconds one Pd run may take")
    ap.add_argument("--ext", default="build/bench-externals",
                    help="folder of the benchmarks' own externals (sffloor)")
    ap.add_argument("objects", nargs="*", default=list(CAPACITIES))
    args = ap.parse_args()
    libdir = os.path.abspath(args.lib)
    ext = os.path.abspath(args.ext)
    what = {"ringkeep": "floats"}
    print(f"real Pd, {POINTS} messages per loop, best of {args.reps}; "
          "floor: the same loop into [list]; sffloor: into [sffloor], which "
          "reads the point and sends the object's outlets with constants")
    print(f"{'object':<22} {'floor ms':>10} {'sffloor ms':>10} "
          f"{'object ms':>10} {'x floor':>8} {'x sffloor':>9} "
          f"{'x smallest':>10}")
    for floor_obj in ("sffloor 8", "sffloor 7"):
        if not any(floor_of(c) == floor_obj for c in args.objects):
            continue
        res = run(args.pd, libdir, floor_obj, args.reps, args.timeout, ext)
        if res is None:
            print(f"{floor_obj:<22} timed out after {args.timeout:g} s",
                  flush=True)
            continue
        floor, own, _ = res
        print(f"{floor_obj + ' (floor)':<22} {floor:10.1f} {own:10.1f} "
              f"{own:10.1f} {own / floor:8.2f} {1:9.2f}", flush=True)
    for cls in args.objects:
        smallest = None
        for cap in CAPACITIES[cls]:
            obj = cls if cap is None else f"{cls} {cap}"
            res = run(args.pd, libdir, obj, args.reps, args.timeout, ext)
            label = obj + ("" if cls not in what else f" ({what[cls]})")
            if res is None:
                print(f"{label:<22} timed out after {args.timeout:g} s",
                      flush=True)
                continue
            floor, own, fl = res
            ratio = own / floor
            if smallest is None:
                smallest = ratio
            rel = "" if cap is None else f"{ratio / smallest:10.2f}"
            fl_ms = f"{fl:10.1f}" if fl else f"{'-':>10}"
            fl_x = f"{own / fl:9.2f}" if fl else f"{'-':>9}"
            print(f"{label:<22} {floor:10.1f} {fl_ms} {own:10.1f} "
                  f"{ratio:8.2f} {fl_x} {rel}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
