#!/usr/bin/env python3
"""Stalls and memory in the real Pd: what a patch meets, batch by batch.

Eight measurements, each made by writing a patch and running it in a
headless Pd (pd -nrt -nogui) that quits by itself, under a timeout. The
command line picks some (all by default), e.g.
    pd_latency.py ticks size --objects quadwin --tick-capacities 1000000

batches  Points go into an object in batches of 1,000 (an [until] loop
         inside an [until] loop) in a batch Pd (-batch), and [realtime]
         times every batch. The object first fills (CAPACITY / 1,000
         batches, not counted), then BATCHES more are timed, enough for
         every periodic event of the window (its sum rebuilds). The table
         gives the median and the worst timed batch, and worst minus
         median: how long one batch can stall Pd beyond its usual cost.
         x drifts (x = k), is a sawtooth (x = k mod 100,000), drifts with
         one outlier (x = 3e38) every 250,000 points, or jumps: 0..100 in
         steps of 0.001, then 10^6.. in steps of 1, then 200.. in steps of
         0.001, 100,000 points each, over again; y is [random 1000]. Each case runs three times in the same Pd, with the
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
ticks    A full object (10^6 and 2^24 points or values), deleted (its
         subpatch cleared) or cleared, alone or with 1,000 other clocks due
         at the same logical time: the time of the message itself, and the
         wall time of each of the scheduler ticks after it, timed by a probe
         external of the benchmarks' own (bench/pd/sfprobe.cpp): the worst
         tick minus an idle one (the median of 50 ticks before), over two
         seconds of ticks; and the resident size one second of ticks after
         the message over the empty Pd's (before the object was made).
span     The same for a full quadwin and slopewin (10^6 and 2^24 points,
         x = k) with a span of N, given a point or a "now" far enough on
         that the whole window goes, or a point that lets half of it go;
         next to a clear of the same window.
size     The same for "size" on a full quadwin and slopewin of 10^5, 10^6
         and 2^24 points: to N-1, N/2+1 and 3, and to N-1 right after x
         jumped back (one point at x = 10^6, then N sawing over 0..100, the
         last of which pushes the far one out: a window that rebuilds its
         sums after a jump back is then rebuilding them).
points   Single points (values) at capacity 2^24, each timed on its own
         (bench/pd/sftimer.cpp) while the object fills and through its first
         wrap: the worst, with its index, and how many took above 20 us.
first    The first value after a clear of a full ringkeep (10^6) and of a
         full slopewin and quadwin (2^24), the clear itself, and the worst
         of the next 1,000.
The rows above run each case in its own Pd, three identical times, and
give each figure as the smallest of the three.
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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import pdtools  # noqa: E402

BATCH = 1000
SAW = 100000
EXTRA_PATHS = []   # the benchmarks' own externals (--ext)
BIG = 16777216     # 2^24, the largest capacity
# How x moves in the batches: the object between the counter k and the
# point.
X_KINDS = {
    "drift": "t f",
    "sawtooth": f"mod {SAW}",
    "outlier": "expr if(\\$f1 % 250000 == 249999 \\, 3e+38 \\, \\$f1)",
    "jumps": "expr if(\\$f1 < 100000 \\, \\$f1 * 0.001 \\, "
             "if(\\$f1 < 200000 \\, 1e+06 + \\$f1 - 100000 \\, "
             "200 + (\\$f1 - 200000) * 0.001))",
}


class Patch:
    """A patch under construction: objects numbered as Pd numbers them."""

    def __init__(self, sub=False):
        self.lines = ["#N canvas 0 0 1600 900 10;"]
        self.count = 0
        if sub:
            # object 0: the empty subpatch "sub", for objects made and
            # deleted while Pd runs (pd-sub obj .., pd-sub clear)
            self.lines += ["#N canvas 0 0 400 300 sub 0;",
                           "#X restore 1400 10 pd sub;"]
            self.count = 1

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

    def counter(self, col, wrap=None):
        """[f] x [+ 1], counting from 0 (modulo `wrap`): returns the [f]."""
        f = self.add("f", col)
        plus = self.add("+ 1", col)
        self.connect(f, 0, plus, 0)
        if wrap:
            mod = self.add(f"mod {wrap}", col)
            self.connect(plus, 0, mod, 0)
            plus = mod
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


def extra_paths():
    flags = []
    for extra in EXTRA_PATHS:
        flags += ["-path", os.path.abspath(extra)]
    return flags


def run_pd(pd, libdir, text, timeout):
    """Runs the patch in a batch Pd; returns what it printed, line by line."""
    r = pdtools.run_patch(pd, text, timeout, lib=libdir, name="bench.pd",
                          flags=extra_paths())
    if r.timed_out:
        sys.exit(f"pd_latency: Pd did not end within {timeout:g} s")
    if r.returncode != 0:
        sys.exit(f"pd_latency: Pd ended with {r.returncode}:\n" + "\n".join(r.lines))
    for line in r.lines:
        if "error" in line.lower() or "couldn't create" in line:
            sys.exit("pd_latency: Pd reported an error:\n" + "\n".join(r.lines))
    return r.lines


def numbers(lines, label):
    out = []
    for line in lines:
        m = re.match(rf"{label}: ([-\d.e+]+)$", line.strip())
        if m:
            out.append(float(m.group(1)))
    return out


# ---- batches -----------------------------------------------------------------

def batch_loop(p, col, run, target, floats, kind, batches, label):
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
    xs = p.add(X_KINDS[kind], col)
    if kind == "jumps":
        cyc = p.add("mod 300000", col)
        p.connect(cyc, 0, xs, 0)
    else:
        cyc = xs
    obj = p.add(target, col)
    prn = p.add(f"print {label}", col)
    p.connect(r, 0, start, 0)
    p.connect(start, 2, zero, 0)
    p.connect(zero, 0, f, 1)
    p.connect(start, 0, nb, 0)
    p.chain(nb, outer, each)
    p.connect(each, 2, clock, 0)   # first: start the clock
    p.connect(each, 1, n, 0)       # then: one batch
    p.chain(n, inner, f, cyc)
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
          f"{'worst-median':>13} {'run worst':>10}  target")
    cases = [("quadwin", f"quadwin {cap}", False),
             ("slopewin", f"slopewin {cap}", False),
             ("quadacc", "quadacc", False), ("slopeacc", "slopeacc", False),
             ("ringkeep", f"ringkeep {cap}", True),
             ("[list] (floor)", "list", False)]
    for name, target, floats in cases:
        if args.objects and name.split()[0] not in args.objects \
                and name != "[list] (floor)":
            continue
        for kind in args.x_kinds:
            if floats and kind in ("outlier", "jumps"):
                continue   # ringkeep's values have no x
            p = Patch()
            runs = []
            for k in range(3):
                batch_loop(p, k, f"run{k}", target, floats, kind,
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
            verdict = "" if name.startswith("[list]") else (
                "ok" if worst - med <= 0.5 else "FAIL")
            print(f"{name:<20} {kind:<9} "
                  f"{med:8.3f} {worst:8.3f} {worst - med:13.3f} "
                  f"{run_worst:10.3f}  " + (f"<= 0.5 {verdict}" if verdict
                                            else ""), flush=True)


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


# ---- ticks: one message on a full object, and the ticks after it --------------

IDLE_TICKS = 50
AFTER_TICKS = 1400   # two seconds of ticks at 44.1 kHz


def probe_patch(cls, cap, action, clocks, jump=False, prep=None, flags=""):
    """A Pd that makes [cls cap] in the subpatch "sub", fills it with cap
    points (values; x = k, or with `jump` one point at x = 10^6 and then
    cap points at x = k mod 100, the last of which pushes the far one out:
    a window that rebuilds its sums after a jump back is then rebuilding
    them), then sends it `prep` (a message, such as clear),
    then has [sfprobe] time `action` (receiver, selector, args) and the
    ticks after it, 50 ticks later, and quits. `flags` follow the capacity
    among the creation arguments. "empty: rss" is printed before the
    object is made."""
    p = Patch(sub=True)
    floats = cls == "ringkeep"
    probe = p.add("sfprobe", 1)
    rprobe = p.add("r probe", 1)
    quit_ = p.add("msg \\; pd quit", 1)
    p.connect(rprobe, 0, probe, 0)
    p.connect(probe, 0, quit_, 0)
    lb = p.add("loadbang")
    tb = p.add("t b b b")
    make = p.add("msg \\; probe rss empty \\; pd-sub obj 10 10 r win "
                 f"\\; pd-sub obj 10 40 {cls} {cap}{flags} \\; pd-sub connect 0 0 1 0"
                 + (" \\; win 1e+06 0" if jump else ""))
    p.chain(lb, tb)
    p.connect(tb, 2, make, 0)
    # the fill
    cnt = p.add(f"msg {cap}")
    loop = p.add("until")
    f = p.counter(0)
    send = p.add("s win")
    p.connect(tb, 1, cnt, 0)
    p.chain(cnt, loop, f)
    if jump:
        saw = p.add("mod 100")
        p.connect(f, 0, saw, 0)
        p.feed(saw, send, floats, 0)
    else:
        p.feed(f, send, floats, 0)
    rcv, sel, rest = action
    run = p.add(("msg" if not prep else f"msg \\; win {prep}") +
                f" \\; probe run tick {IDLE_TICKS} {AFTER_TICKS} {clocks} "
                f"{rcv} {sel}" + "".join(f" {a}" for a in rest), 1)
    p.connect(tb, 0, run, 0)
    return "\n".join(p.lines) + "\n"


def probe_figures(lines):
    """The probe's figures of one run: empty rss, msg, idle, worst, at, rss."""
    out = {}
    for line in lines:
        m = re.match(r"empty: rss (\d+)$", line.strip())
        if m:
            out["empty"] = int(m.group(1))
        m = re.match(r"tick: msg ([\d.]+) idle ([\d.]+) worst ([\d.]+) at (\d+)"
                     r" sum ([\d.]+) rss (-?\d+)$", line.strip())
        if m:
            out.update(msg=float(m.group(1)), idle=float(m.group(2)),
                       worst=float(m.group(3)), at=int(m.group(4)),
                       sum=float(m.group(5)), rss=int(m.group(6)))
    if "msg" not in out or "empty" not in out:
        sys.exit("pd_latency: no figures from the probe:\n" + "\n".join(lines))
    return out


def probe_case(args, libdir, cls, cap, action, clocks, jump=False,
               prep=None, flags=""):
    """Three identical runs, each in its own Pd: each figure the smallest."""
    text = probe_patch(cls, cap, action, clocks, jump, prep, flags)
    runs = [probe_figures(run_pd(args.pd, libdir, text, args.timeout))
            for _ in range(3)]
    best = min(runs, key=lambda r: r["worst"] - r["idle"])
    return {"msg": min(r["msg"] for r in runs) / 1000,
            "above": min(r["worst"] - r["idle"] for r in runs) / 1000,
            "at": best["at"], "idle": best["idle"],
            "sum": min(r["sum"] for r in runs) / 1000,
            "rss": min(r["rss"] - r["empty"] for r in runs) / 1024}


TICK_HEAD = (f"{'object':<9} {'capacity':>9} {'message':<13} {'clocks':>6} "
             f"{'msg ms':>8} {'tick-idle':>10} {'at':>5} {'sum ms':>8} "
             f"{'idle us':>8} {'rss MB':>8}  targets")


def tick_row(cls, cap, what, clocks, r, msg_target):
    """One row, with each figure's target and whether it meets it. RSS is
    held to 2 MB at 10^6 only (the targets' capacity for it), and only
    where the message leaves the object (nearly) empty."""
    checks = [f"msg<={msg_target:g}ms " + ("ok" if r["msg"] <= msg_target
                                           else "FAIL"),
              "tick<=0.5ms " + ("ok" if r["above"] <= 0.5 else "FAIL")]
    if cap == 1000000 and not what.startswith("size N-1") \
            and not what.startswith("size N/2") and not what.endswith("N-1") \
            and not what.endswith("half"):
        checks.append("rss<=2MB " + ("ok" if r["rss"] <= 2 else "FAIL"))
    print(f"{cls:<9} {cap:>9} {what:<13} {clocks:>6} {r['msg']:8.3f} "
          f"{r['above']:10.3f} {r['at']:>5} {r['sum']:8.3f} "
          f"{r['idle']:8.2f} {r['rss']:8.1f}  " + ", ".join(checks),
          flush=True)


def tick_intro(title):
    print(f"\nReal Pd: {title}. msg: the message itself; tick-idle: the "
          f"worst of the {AFTER_TICKS} scheduler ticks after it minus an idle "
          f"tick (the median of {IDLE_TICKS} before), at: which tick (1: the "
          "rest of the message's own); sum: all the ticks' time above idle; "
          "rss: resident size one second of ticks after, over the empty "
          "Pd's. Each figure the smallest of 3 runs, each in its own Pd.")
    print(TICK_HEAD)


def ticks(args, libdir):
    tick_intro("deleting (clearing its subpatch) and clearing a full object, "
               "alone and with 1,000 other clocks due at the message's "
               "logical time; and deleting it 50 ticks after a clear or a "
               "size 3 of it (clear,delete; size 3,delete)")
    for cap in args.tick_capacities:
        for cls in ("quadwin", "slopewin", "ringkeep"):
            if args.objects and cls not in args.objects:
                continue
            for what, action in (("delete", ("pd-sub", "clear", [])),
                                 ("clear", ("win", "clear", []))):
                for clocks in (0, 1000):
                    r = probe_case(args, libdir, cls, cap, action, clocks)
                    tick_row(cls, cap, what, clocks, r, 1)
            # what the memory left to an object costs when it goes later
            for what, prep in (("clear,delete", "clear"),
                               ("size 3,delete", "size 3")):
                if cls == "ringkeep" and prep != "clear":
                    continue   # its shrink sends every value it drops
                r = probe_case(args, libdir, cls, cap,
                               ("pd-sub", "clear", []), 0, prep=prep)
                tick_row(cls, cap, what, 0, r, 1)


def sizes(args, libdir):
    tick_intro("size on a full window")
    for cap in args.size_capacities:
        target = 2 if cap > 1000000 else 1
        for cls in ("quadwin", "slopewin"):
            if args.objects and cls not in args.objects:
                continue
            for what, n, jump in (("size N-1", cap - 1, False),
                                  ("size N/2+1", cap // 2 + 1, False),
                                  ("size 3", 3, False),
                                  ("jump back,N-1", cap - 1, True)):
                r = probe_case(args, libdir, cls, cap, ("win", "size", [n]),
                               0, jump)
                tick_row(cls, cap, what, 0, r, target)


def spans(args, libdir):
    tick_intro("a full window with a span of N (x = k: every point held) "
               "that a point or a now far on lets go: all of it, or half; "
               "a clear of the same window beside them")
    for cap in args.tick_capacities:
        target = 2 if cap > 1000000 else 1
        for cls in ("quadwin", "slopewin"):
            if args.objects and cls not in args.objects:
                continue
            for what, action in (("clear", ("win", "clear", [])),
                                 ("point, all go", ("win", "list", [3 * cap, 0])),
                                 ("point, half", ("win", "list", [cap + cap // 2, 0])),
                                 ("now, all go", ("win", "now", [3 * cap]))):
                r = probe_case(args, libdir, cls, cap, action, 0,
                               flags=f" -span {cap}")
                tick_row(cls, cap, what, 0, r, target)


# ---- single messages, each timed ---------------------------------------------

def timer_patch(cls, cap, segments):
    """[cls cap] behind [sftimer]; `segments` is a list of (label, count,
    message, wait): after `wait` ms of logical time (scheduler ticks), count
    points (values, x = k) or one message, then the timer reports LABEL;
    then Pd quits."""
    p = Patch()
    floats = cls == "ringkeep"
    timer = p.add("sftimer", 1)
    obj = p.add(f"{cls} {cap}", 1)
    rep = p.add("r rep", 1)
    p.connect(timer, 0, obj, 0)
    p.connect(rep, 0, timer, 1)
    f = p.counter(0, BIG)   # 2^24 + 1 is no longer a 32-bit float
    p.feed(f, timer, floats, 0)
    nxt = p.add("msg \\; pd quit", 3)
    for label, count, message, wait in reversed(segments):
        tb = p.add("t b b b", 2)
        if message:
            m = p.add(f"msg {message}", 2)
            p.connect(m, 0, timer, 0)
        else:
            m = p.add(f"msg {count}", 2)
            u = p.add("until", 2)
            p.chain(m, u, f)
        r = p.add(f"msg \\; rep symbol {label}", 2)
        p.connect(tb, 2, m, 0)
        p.connect(tb, 1, r, 0)
        p.connect(tb, 0, nxt, 0)
        nxt = tb
        if wait:
            d = p.add(f"delay {wait}", 2)
            p.connect(d, 0, tb, 0)
            nxt = d
    lb = p.add("loadbang")
    p.connect(lb, 0, nxt, 0)
    return "\n".join(p.lines) + "\n"


def timer_figures(lines, labels):
    out = {}
    slow = {label: {} for label in labels}
    for line in lines:
        m = re.match(r"(\w+): slow (\d+) ([\d.]+)$", line.strip())
        if m and m.group(1) in labels:
            slow[m.group(1)][int(m.group(2))] = float(m.group(3))
            continue
        m = re.match(r"(\w+): count (\d+) worst ([\d.]+) index (\d+) "
                     r"mean ([\d.]+) over20 (\d+)$", line.strip())
        if m and m.group(1) in labels:
            out[m.group(1)] = dict(count=int(m.group(2)),
                                   worst=float(m.group(3)),
                                   index=int(m.group(4)),
                                   mean=float(m.group(5)),
                                   over=int(m.group(6)))
    if len(out) != len(labels):
        sys.exit("pd_latency: no figures from the timer:\n" + "\n".join(lines))
    for label in labels:
        out[label]["slow"] = slow[label]
    return out


def timer_case(args, libdir, cls, cap, segments):
    """Three runs, each in its own Pd; per segment the run with the smallest
    worst, and the smallest count above 20 us."""
    text = timer_patch(cls, cap, segments)
    labels = [s[0] for s in segments]
    runs = [timer_figures(run_pd(args.pd, libdir, text, args.timeout), labels)
            for _ in range(3)]
    best = {}
    for label in labels:
        r = min((run[label] for run in runs), key=lambda v: v["worst"])
        # Each message with the fastest of its three times: only those
        # above 20 us in every run stay above 20 us. Each run lists up to
        # 20,000 of its slow messages; past that a run counts as complete.
        lists = [run[label]["slow"] for run in runs]
        common = set(lists[0]).intersection(*lists[1:])
        fastest = {i: min(lst[i] for lst in lists) for i in common}
        if fastest:
            at = max(fastest, key=fastest.get)
            f_worst, f_index = fastest[at], at
        else:
            f_worst, f_index = None, None
        r = dict(r, over=min(run[label]["over"] for run in runs),
                 worsts=[run[label]["worst"] for run in runs],
                 indices=[run[label]["index"] for run in runs],
                 f_worst=f_worst, f_index=f_index, f_over=len(fastest))
        best[label] = r
    return best


def timer_row(cls, cap, label, first_index, r, target=20):
    if r["count"] == 1:
        # one message: the fastest of its three times
        worst, index = r["worst"], r["index"]
    elif r["f_worst"] is None:
        worst, index = None, None
    else:
        worst, index = r["f_worst"], r["f_index"]
    ok = worst is None or worst <= target
    verdict = ("<=%gus " % target) + ("ok" if ok else "FAIL")
    idx = "/".join(str(first_index + i) for i in r["indices"])
    w = f"{'<=20':>9}" if worst is None else f"{worst:9.2f}"
    at = f"{'-':>9}" if index is None else f"{first_index + index:>9}"
    if r["count"] == 1:
        over = 1 if worst > 20 else 0
    else:
        over = r["f_over"]
    print(f"{cls:<9} {cap:>9} {label:<20} {r['count']:>9} {r['mean']:8.3f} "
          f"{w} {at} {over:>7} {r['worst']:9.2f}  {verdict}   (runs' worst "
          f"at {idx})", flush=True)


TIMER_HEAD = (f"{'object':<9} {'capacity':>9} {'messages':<20} {'count':>9} "
              f"{'mean us':>8} {'worst us':>9} {'index':>9} {'>20us':>7} "
              f"{'run worst':>9}  target")


def points(args, libdir):
    cap = BIG
    print(f"\nReal Pd: single points (values) at capacity {cap}, each timed "
          "on its own by [sftimer] in front of the object, while it fills "
          "and through its first wrap. Three runs, each in its own Pd, each "
          "point counting with the fastest of its three times: worst us, "
          "index (from the first point) and >20us (how many points) of "
          "those; <=20 when none stays above 20 us. run worst: the smallest "
          "of the 3 runs' worst points, machine noise included; their "
          "indices at the end.")
    print(TIMER_HEAD)
    for cls in ("quadwin", "slopewin", "ringkeep"):
        if args.objects and cls not in args.objects:
            continue
        r = timer_case(args, libdir, cls, cap,
                       [("fill", cap, None, 0), ("wrap", cap, None, 0)])
        timer_row(cls, cap, "filling", 0, r["fill"])
        timer_row(cls, cap, "first wrap", cap, r["wrap"])


def firsts(args, libdir):
    print("\nReal Pd: the first value (point) after a clear of a full "
          "object, each message timed on its own by [sftimer], in the same "
          "logical time as the clear and 100 ms (69 ticks) later; three "
          "runs, each in its own Pd, each message counting with the fastest "
          "of its three times (columns as above).")
    print(TIMER_HEAD)
    for cls, cap in (("ringkeep", 1000000), ("slopewin", BIG),
                     ("quadwin", BIG)):
        if args.objects and cls not in args.objects:
            continue
        r = timer_case(args, libdir, cls, cap,
                       [("fill", cap, None, 0), ("clear", 1, "clear", 0),
                        ("first", 1, None, 0), ("next", 1000, None, 0),
                        ("fill2", cap, None, 0), ("clear2", 1, "clear", 0),
                        ("later", 1, None, 100), ("next2", 1000, None, 0)])
        timer_row(cls, cap, "the clear", 0, r["clear"], 1000)
        timer_row(cls, cap, "first, same tick", 0, r["first"])
        timer_row(cls, cap, "next 1000", 1, r["next"])
        timer_row(cls, cap, "refilled, cleared", 0, r["clear2"], 1000)
        timer_row(cls, cap, "first, 100 ms later", 0, r["later"])
        timer_row(cls, cap, "next 1000", 1, r["next2"])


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
        cmd = pdtools.pd_command(pd, path, lib=libdir, batch=False,
                                 flags=extra_paths())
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
    ap.add_argument("--ext", default="build/bench-externals",
                    help="folder of the benchmarks' own externals")
    ap.add_argument("--objects", nargs="+", default=[],
                    help="only these objects (batches, ticks, size, points, "
                         "first)")
    ap.add_argument("--x-kinds", nargs="+", default=list(X_KINDS),
                    choices=list(X_KINDS), help="how x moves in the batches")
    ap.add_argument("--tick-capacities", type=int, nargs="+",
                    default=[1000000, BIG])
    ap.add_argument("--size-capacities", type=int, nargs="+",
                    default=[100000, 1000000, BIG])
    parts = {"batches": batches, "ticks": ticks, "size": sizes, "span": spans,
             "points": points, "first": firsts, "get": gets, "memory": memory}
    ap.add_argument("what", nargs="*",
                    help="which measurements: " + ", ".join(parts) + " (all)")
    args = ap.parse_args()
    for what in args.what:
        if what not in parts:
            ap.error(f"no measurement {what!r}: " + ", ".join(parts))
    libdir = os.path.abspath(args.lib)
    EXTRA_PATHS.append(os.path.abspath(args.ext))
    for what in args.what or list(parts):
        parts[what](args, libdir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
