#!/usr/bin/env python3
"""Stalls and memory in the real Pd: what a patch meets, batch by batch.

Three measurements, each made by writing a patch and running it in a
headless Pd (pd -nrt -nogui) that quits by itself, under a timeout:

batches  Points go into an object in batches of 1,000 (an [until] loop
         inside an [until] loop) in a batch Pd (-batch), and [realtime]
         times every batch. The object first fills (CAPACITY / 1,000
         batches, not counted), then BATCHES more are timed, enough for
         every periodic event of the window (its sum rebuilds). The table
         gives the median and the worst timed batch, and worst minus
         median: how long one batch can stall Pd beyond its usual cost.
         x drifts (x = k) or is a sawtooth (x = k mod 100,000); y is
         [random 1000]. Each case runs three times in the same Pd, with the
         same points into three copies of the object, so batch i does the
         same work in each run: it counts with the fastest of its three
         times, and a stall that the machine adds to one run drops out.
         [list] in the object's place shows the host's own jitter.
get      ringkeep's get (its second inlet) against a ring buffer built from
         Pd's own objects: an [array define] written with [tabwrite] at
         k mod N, read with [expr] for the index and [tabread]. Both are
         filled with N values (and checked to agree at both ends), then
         take the same stream of [random N] indices in a batch Pd; the
         figure is the time per message of the best of three loops each,
         next to the same loop into [list].
memory   The resident size of a Pd once it holds 10^6 points (values) in
         one object, over that of the empty Pd (the same loop into [list],
         before it runs), per point held; beside it the same number of
         values in Pd's own arrays (two for the windows' x and y, one for
         ringkeep). Pd runs without -batch here, so that it waits, in real
         time, while the script reads its resident size.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import threading

BATCH = 1000
SAW = 100000


class Patch:
    """A patch under construction: objects numbered as Pd numbers them."""

    def __init__(self):
        self.lines = ["#N canvas 0 0 1600 900 10;"]
        self.count = 0

    def add(self, text, col=0):
        kw, body = ("msg", text[4:]) if text.startswith("msg ") else ("obj", text)
        self.lines.append(f"#X {kw} {10 + 180 * col} {10 + 22 * (self.count % 40)} {body};")
        self.count += 1
        return self.count - 1

    def connect(self, a, outlet, b, inlet):
        self.lines.append(f"#X connect {a} {outlet} {b} {inlet};")

    def chain(self, *objs):
        for a, b in zip(objs, objs[1:]):
            self.connect(a, 0, b, 0)

    def counter(self, col):
        """[f] x [+ 1], counting from 0: returns the [f]."""
        f = self.add("f", col)
        plus = self.add("+ 1", col)
        self.connect(f, 0, plus, 0)
        self.connect(plus, 0, f, 1)
        return f

    def feed(self, xs, obj, floats, col):
        """Each x from `xs` into `obj`: as it is (`floats`), or as a point
        "x y" with y from [random 1000]. Returns the [random], if any."""
        if floats:
            self.connect(xs, 0, obj, 0)
            return None
        ty = self.add("t f b", col)
        rnd = self.add("random 1000", col)
        pack = self.add("pack f f", col)
        self.connect(xs, 0, ty, 0)
        self.connect(ty, 1, rnd, 0)
        self.connect(rnd, 0, pack, 1)
        self.connect(ty, 0, pack, 0)
        self.connect(pack, 0, obj, 0)
        return rnd

    def finish(self, runs):
        lb = self.add("loadbang")
        msg = self.add("msg " + "".join(f" \\; {r} bang" for r in runs)
                       + " \\; pd quit")
        self.connect(lb, 0, msg, 0)
        return "\n".join(self.lines) + "\n"


def run_pd(pd, libdir, text, timeout):
    """Runs the patch in a batch Pd; returns what it printed, line by line."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.pd")
        with open(path, "w") as f:
            f.write(text)
        cmd = [pd, "-nrt", "-nogui", "-noaudio", "-nomidi", "-batch",
               "-stderr", "-noprefs", "-path", libdir, "-open", path]
        try:
            p = subprocess.run(cmd, capture_output=True, text=True,
                               timeout=timeout)
        except subprocess.TimeoutExpired:
            sys.exit(f"pd_latency: Pd did not end within {timeout:g} s")
    lines = (p.stdout + p.stderr).splitlines()
    if p.returncode != 0:
        sys.exit(f"pd_latency: Pd ended with {p.returncode}:\n" + "\n".join(lines))
    for line in lines:
        if "error" in line.lower() or "couldn't create" in line:
            sys.exit("pd_latency: Pd reported an error:\n" + "\n".join(lines))
    return lines


def numbers(lines, label):
    out = []
    for line in lines:
        m = re.match(rf"{label}: ([-\d.e+]+)$", line.strip())
        if m:
            out.append(float(m.group(1)))
    return out


# ---- batches -----------------------------------------------------------------

def batch_loop(p, col, run, target, floats, saw, batches, label):
    """One timed run: [r run] starts it; prints "label: ms" per batch. Every
    run sends the same points: the counter starts at 0, [random] at seed 1."""
    r = p.add(f"r {run}", col)
    start = p.add("t b b b", col)
    zero = p.add("msg 0", col)
    seed = p.add("msg seed 1", col)
    nb = p.add(f"msg {batches}", col)
    outer = p.add("until", col)
    each = p.add("t b b b", col)
    clock = p.add("realtime", col)
    n = p.add(f"msg {BATCH}", col)
    inner = p.add("until", col)
    f = p.counter(col)
    xs = p.add(f"mod {SAW}" if saw else "t f", col)
    obj = p.add(target, col)
    prn = p.add(f"print {label}", col)
    p.connect(r, 0, start, 0)
    p.connect(start, 2, zero, 0)
    p.connect(zero, 0, f, 1)
    p.connect(start, 0, nb, 0)
    p.chain(nb, outer, each)
    p.connect(each, 2, clock, 0)   # first: start the clock
    p.connect(each, 1, n, 0)       # then: one batch
    p.chain(n, inner, f, xs)
    p.connect(each, 0, clock, 1)   # last: read the clock
    p.connect(clock, 0, prn, 0)
    rnd = p.feed(xs, obj, floats, col)
    if rnd is not None:
        p.connect(start, 1, seed, 0)
        p.connect(seed, 0, rnd, 0)


def batches(args, libdir):
    cap = args.capacity
    fill = cap // BATCH
    print(f"\nReal Pd: batches of {BATCH} points timed with [realtime], "
          f"capacity {cap}: {fill} batches fill the window, then "
          f"{args.batches} are timed, ms. Three identical runs; each batch "
          "counts with the fastest of its three times. run worst: the "
          "smallest of the 3 runs' worst batches, machine noise included.")
    print(f"{'object':<20} {'x':<9} {'median':>8} {'worst':>8} "
          f"{'worst-median':>13} {'run worst':>10}")
    cases = [("quadwin", f"quadwin {cap}", False),
             ("slopewin", f"slopewin {cap}", False),
             ("quadacc", "quadacc", False), ("slopeacc", "slopeacc", False),
             ("ringkeep", f"ringkeep {cap}", True),
             ("[list] (floor)", "list", False)]
    for name, target, floats in cases:
        for saw in (False, True):
            p = Patch()
            runs = []
            for k in range(3):
                batch_loop(p, k, f"run{k}", target, floats, saw,
                           fill + args.batches, f"b{k}")
                runs.append(f"run{k}")
            lines = run_pd(args.pd, libdir, p.finish(runs), args.timeout)
            times = []
            for k in range(3):
                t = numbers(lines, f"b{k}")
                if len(t) != fill + args.batches:
                    sys.exit(f"pd_latency: {target}: {len(t)} batch times "
                             f"printed, {fill + args.batches} expected")
                times.append(t[fill:])
            fastest = [min(ts) for ts in zip(*times)]
            med, worst = statistics.median(fastest), max(fastest)
            run_worst = min(max(t) for t in times)
            print(f"{name:<20} {'sawtooth' if saw else 'drift':<9} "
                  f"{med:8.3f} {worst:8.3f} {worst - med:13.3f} "
                  f"{run_worst:10.3f}", flush=True)


# ---- get against a vanilla ring ------------------------------------------------

def get_patch(n, gets, check):
    """The two rings, filled with the values 0 .. n-1; then, with `check`,
    both ends of each printed, else the timed loops: the same [random n]
    indices into each ring and into [list], three times over."""
    p = Patch()
    p.add(f"array define ring {n}", 3)
    keep = p.add(f"ringkeep {n}", 3)
    idx = p.add(f"expr ($f2 - $f1 + {n}) % {n}", 3)
    tr = p.add("tabread ring", 3)
    p.chain(idx, tr)
    r = p.add("r fill", 0)
    cnt = p.add(f"msg {n}", 0)
    loop = p.add("until", 0)
    f = p.counter(0)
    t = p.add("t f f f", 0)
    wpos = p.add(f"mod {n}", 0)
    tw = p.add("tabwrite ring", 0)
    tpos = p.add("t f f", 0)
    p.chain(r, cnt, loop, f, t)
    p.connect(t, 2, keep, 0)         # the value into ringkeep
    p.connect(t, 1, wpos, 0)         # its slot, then the value
    p.connect(t, 0, tw, 0)
    p.connect(wpos, 0, tpos, 0)
    p.connect(tpos, 1, idx, 1)       # the newest slot, for reading
    p.connect(tpos, 0, tw, 1)
    runs, kinds = ["fill"], []
    if check:
        chk = p.add("r check", 1)
        ends = p.add(f"msg 0 \\, {n - 1}", 1)
        tc = p.add("t f f", 1)
        p.chain(chk, ends, tc)
        p.connect(tc, 0, keep, 1)
        p.connect(tc, 1, idx, 0)
        p.connect(keep, 0, p.add("print keep", 1), 0)
        p.connect(tr, 0, p.add("print vanilla", 1), 0)
        return p, runs + ["check"], kinds
    for rep in range(3):
        for kind in ("ringkeep", "vanilla", "floor"):
            k = len(kinds)
            kinds.append(kind)
            col = 4 + k % 6
            rr = p.add(f"r get{k}", col)
            tb = p.add("t b b b b", col)
            seed = p.add("msg seed 1", col)
            clock = p.add("realtime", col)
            g = p.add(f"msg {gets}", col)
            u = p.add("until", col)
            rnd = p.add(f"random {n}", col)
            prn = p.add(f"print t{k}", col)
            p.connect(rr, 0, tb, 0)
            p.connect(tb, 3, seed, 0)    # the same indices every loop
            p.connect(seed, 0, rnd, 0)
            p.connect(tb, 2, clock, 0)   # start the clock
            p.connect(tb, 1, g, 0)       # the loop
            p.chain(g, u, rnd)
            p.connect(tb, 0, clock, 1)   # read the clock
            p.connect(clock, 0, prn, 0)
            if kind == "ringkeep":
                p.connect(rnd, 0, keep, 1)
            elif kind == "vanilla":
                p.connect(rnd, 0, idx, 0)
            else:
                p.connect(rnd, 0, p.add("list", col), 0)
            runs.append(f"get{k}")
    return p, runs, kinds


def gets(args, libdir):
    print("\nReal Pd: ringkeep's get (second inlet) against a vanilla ring "
          "([array define], [tabwrite], [expr] index, [tabread]), the same "
          "random indices; microseconds per message, best of 3 loops; "
          "floor: the same loop into [list].")
    print(f"{'capacity':>10} {'gets':>8} {'ringkeep':>10} {'vanilla':>10} "
          f"{'floor':>8} {'ringkeep/vanilla':>17}")
    for n in args.get_capacities:
        p, runs, _ = get_patch(n, 0, True)
        lines = run_pd(args.pd, libdir, p.finish(runs), args.timeout)
        kept, van = numbers(lines, "keep"), numbers(lines, "vanilla")
        if kept != [n - 1, 0] or van != [n - 1, 0]:
            sys.exit(f"pd_latency: the rings disagree at capacity {n}: "
                     f"ringkeep {kept}, vanilla {van}")
        count = args.gets if n < 1000000 else max(1, args.gets // 4)
        p, runs, kinds = get_patch(n, count, False)
        lines = run_pd(args.pd, libdir, p.finish(runs), args.timeout)
        best = {}
        for k, kind in enumerate(kinds):
            t = numbers(lines, f"t{k}")
            if len(t) != 1:
                sys.exit(f"pd_latency: no time printed for loop {k}")
            best[kind] = min(best.get(kind, float("inf")), t[0])
        us = {kind: best[kind] * 1000 / count for kind in best}
        print(f"{n:>10} {count:>8} {us['ringkeep']:10.3f} "
              f"{us['vanilla']:10.3f} {us['floor']:8.3f} "
              f"{us['ringkeep'] / us['vanilla']:17.2f}", flush=True)


# ---- memory ------------------------------------------------------------------------

def fill_patch(target, floats, n, arrays=0):
    """A Pd that prints "mem: empty", then sends n points (values) into
    `target`, or writes them into `arrays` arrays of n, prints "mem: full",
    and quits 1.5 seconds later (in real time: Pd runs without -batch
    here, so that the script can read its resident size meanwhile)."""
    p = Patch()
    lb = p.add("loadbang")
    tb = p.add("t b b b")
    empty = p.add("msg empty")
    full = p.add("msg full")
    prn = p.add("print mem")
    wait0 = p.add("delay 500")
    cnt = p.add(f"msg {n}")
    loop = p.add("until")
    f = p.counter(0)
    wait1 = p.add("delay 1500")
    quit_ = p.add("msg \\; pd quit")
    p.connect(lb, 0, wait0, 0)
    p.connect(wait0, 0, tb, 0)
    p.connect(tb, 2, empty, 0)   # first: the empty Pd
    p.connect(empty, 0, prn, 0)
    p.connect(tb, 1, cnt, 0)     # then: the fill
    p.chain(cnt, loop, f)
    p.connect(tb, 0, full, 0)    # then: the full Pd, and quit a bit later
    p.connect(full, 0, prn, 0)
    p.connect(tb, 0, wait1, 0)
    p.connect(wait1, 0, quit_, 0)
    if arrays:
        t = p.add("t f f")
        wpos = p.add(f"mod {n}")
        p.connect(f, 0, t, 0)
        p.connect(t, 1, wpos, 0)         # the slot first, then the value
        for a in range(arrays):
            p.add(f"array define mem{a} {n}", 2)
            tw = p.add(f"tabwrite mem{a}", 2)
            p.connect(wpos, 0, tw, 1)
            p.connect(t, 0, tw, 0)
    else:
        p.feed(f, p.add(target, 1), floats, 1)
    return "\n".join(p.lines) + "\n"


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


def resident_growth(pd, libdir, text, timeout):
    """Runs the patch in a Pd with a real-time scheduler; returns its
    resident size in kB when it printed "mem: empty" and "mem: full"."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "mem.pd")
        with open(path, "w") as f:
            f.write(text)
        cmd = [pd, "-nrt", "-nogui", "-noaudio", "-nomidi", "-stderr",
               "-noprefs", "-path", libdir, "-open", path]
        p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        watchdog = threading.Timer(timeout, p.kill)
        watchdog.start()
        seen, lines = {}, []
        try:
            for line in p.stderr:
                lines.append(line.rstrip())
                m = re.match(r"mem: (empty|full)$", line.strip())
                if m:
                    seen[m.group(1)] = resident_kb(p.pid)
            p.wait()
        finally:
            watchdog.cancel()
        if p.returncode != 0:
            sys.exit(f"pd_latency: Pd ended with {p.returncode} (killed after "
                     f"{timeout:g} s?):\n" + "\n".join(lines))
    if len(seen) != 2:
        sys.exit("pd_latency: no memory figures from Pd:\n" + "\n".join(lines))
    return seen["empty"], seen["full"]


def memory(args, libdir):
    n = args.memory_points
    print(f"\nReal Pd: resident size of a Pd holding {n} points (values), "
          "over the empty Pd's (the same loop into [list], before the fill); "
          "the smaller of 2 runs. The vanilla arrays take their memory when "
          "they are created, so they count from the empty Pd, not from their "
          "own start.")
    cases = [("[list] (floor)", "list", False, 0),
             ("quadwin", f"quadwin {n}", False, 0),
             ("slopewin", f"slopewin {n}", False, 0),
             ("ringkeep", f"ringkeep {n}", True, 0),
             ("vanilla: 2 arrays", None, False, 2),
             ("vanilla: 1 array", None, True, 1)]
    print(f"{'holder':<20} {'start kB':>10} {'full kB':>10} "
          f"{'bytes/point':>12}")
    host = None
    for name, target, floats, arrays in cases:
        text = fill_patch(target, floats, n, arrays)
        runs = [resident_growth(args.pd, libdir, text, args.timeout)
                for _ in range(2)]
        start, full = min(runs, key=lambda r: r[1])
        if host is None:
            host = min(r[0] for r in runs)
        print(f"{name:<20} {start:10d} {full:10d} "
              f"{(full - host) * 1024 / n:12.1f}", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--pd", default="pd")
    ap.add_argument("--lib", default="build/streamfit")
    ap.add_argument("--timeout", type=float, default=600,
                    help="seconds one Pd run may take")
    ap.add_argument("--capacity", type=int, default=200000)
    ap.add_argument("--batches", type=int, default=600,
                    help="timed batches after the fill")
    ap.add_argument("--get-capacities", type=int, nargs="+",
                    default=[1000, 100000, 1000000])
    ap.add_argument("--gets", type=int, default=20000,
                    help="gets per loop (a quarter of it at 10^6 and above)")
    ap.add_argument("--memory-points", type=int, default=1000000)
    parts = {"batches": batches, "get": gets, "memory": memory}
    ap.add_argument("what", nargs="*",
                    help="which measurements: batches, get, memory (all)")
    args = ap.parse_args()
    for what in args.what:
        if what not in parts:
            ap.error(f"no measurement {what!r}: batches, get or memory")
    libdir = os.path.abspath(args.lib)
    for what in args.what or list(parts):
        parts[what](args, libdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
