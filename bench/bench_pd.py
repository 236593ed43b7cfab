#!/usr/bin/env python3
"""What a message costs each object in the real Pd, next to [list].

For each object and capacity the script writes one patch with two copies of
the same loop: [until] sends POINTS messages (a list "x y" for the fit
objects, x drawn by [random 1000] and y counting up; a float counting up
for ringkeep) into the object, and into [list] in the other copy, the
floor. [realtime] times each loop. The loops run alternately, REPS times
each, in one batch Pd that then quits; the best time of each counts. The
table gives both times, their ratio and, for the windowed objects, the
ratio to the same object at its smallest capacity.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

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


def patch(obj, reps):
    lines = ["#N canvas 0 0 1600 800 10;"]
    targets = []
    for r in range(reps):
        targets += ["list", obj]
    kind = "float" if obj.startswith("ringkeep") else "list"
    for k, t in enumerate(targets):
        loop(lines, k, t, kind)
    lb = objects_in(lines)
    lines.append("#X obj 10 700 loadbang;")
    runs = "".join(f" \\; bench_run{k} bang" for k in range(len(targets)))
    lines.append(f"#X msg 10 730{runs} \\; pd quit;")
    lines.append(f"#X connect {lb} 0 {lb + 1} 0;")
    return "\n".join(lines) + "\n", targets


def run(pd, libdir, obj, reps, timeout):
    """Best floor and object times in ms, or None on a timeout."""
    text, targets = patch(obj, reps)
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.pd")
        with open(path, "w") as f:
            f.write(text)
        cmd = [pd, "-nogui", "-noaudio", "-nomidi", "-batch", "-stderr",
               "-noprefs", "-path", libdir, "-open", path]
        try:
            p = subprocess.run(cmd, capture_output=True, text=True,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
    times = {}
    for line in (p.stdout + p.stderr).splitlines():
        m = re.match(r"bench: (\d+) ([\d.e+-]+)$", line.strip())
        if m:
            times[int(m.group(1))] = float(m.group(2))
    if len(times) != len(targets):
        sys.exit(f"bench_pd: {obj}: Pd printed {len(times)} of "
                 f"{len(targets)} timings:\n{p.stdout}{p.stderr}")
    floor = min(t for k, t in times.items() if targets[k] == "list")
    own = min(t for k, t in times.items() if targets[k] != "list")
    return floor, own


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--lib", default="build/streamfit")
    ap.add_argument("--reps", type=int, default=3)
    ap.add_argument("--timeout", type=float, default=300,
                    help="seconds one Pd run may take")
    ap.add_argument("objects", nargs="*", default=list(CAPACITIES))
    args = ap.parse_args()
    libdir = os.path.abspath(args.lib)
    what = {"ringkeep": "floats"}
    print(f"real Pd, {POINTS} messages per loop, best of {args.reps}; "
          "floor: the same loop into [list]")
    print(f"{'object':<22} {'floor ms':>10} {'object ms':>10} "
          f"{'x floor':>8} {'x smallest':>10}")
    for cls in args.objects:
        smallest = None
        for cap in CAPACITIES[cls]:
            obj = cls if cap is None else f"{cls} {cap}"
            res = run(args.pd, libdir, obj, args.reps, args.timeout)
            label = obj + ("" if cls not in what else f" ({what[cls]})")
            if res is None:
                print(f"{label:<22} timed out after {args.timeout:g} s",
                      flush=True)
                continue
            floor, own = res
            ratio = own / floor
            if smallest is None:
                smallest = ratio
            rel = "" if cap is None else f"{ratio / smallest:10.2f}"
            print(f"{label:<22} {floor:10.1f} {own:10.1f} {ratio:8.2f} {rel}",
                  flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
