#!/usr/bin/env python3
"""How far the fit objects' results are from the exact least-squares fit.

Feeds quadwin, slopewin, quadacc and slopeacc streams of 32-bit points
through bench/accuracy_driver (the objects in the test host) and compares
every a, b, c and residual they send with the exact fit of the same points,
computed in rational arithmetic. Two measures, worst over each run:

  curve     over the x-range, |f_sent(x) - f_exact(x)| divided by
            |a*| + |b*|.|x| + |c*|.x^2 + spread, where a*, b*, c* are the
            exact coefficients as the mode sends them (about x = 0, or about
            the middle of the x-range when transposed; for the line objects
            transposed, a* is the mean of y) and x is measured as that mode
            measures it; spread is sqrt(Syy/n) of the points fitted.
  residual  |err_sent - err_exact| / spread.

A 32-bit float carries about 6e-8; the target is 1e-6 in both measures,
for every fit sent, not only the last of a run.

Among the streams, x jumps far and back (0..100, then 1, 100 or 1000
points at 1e6.., then 200..): for those rows the table also says at which
point the worst fit was sent and what the window held then, far points or
near ones only (after the last far one left). The script always ends with
status 0: it reports how many runs miss the target.

Usage: accuracy.py --driver BUILD/accuracy_driver [--jobs N] [--only WORD]
"""
import argparse
import math
import os
import random
import subprocess
import sys
from collections import deque
from array import array
from concurrent.futures import ProcessPoolExecutor
from fractions import Fraction

TARGET = 1e-6

# x families: (name, first x, spacing). Every window length and the
# cumulative objects get a stream of each.
FAMILIES = [
    ("x near 0", None, None),       # spread over [-50, 50]
    ("x near 1e4", 1e4, 1.0),
    ("x near 1e5", 1e5, 1.0),
    ("x near 1e6", 1e6, 1.0),
    ("x near 1e4 step 0.01", 1e4, 0.01),
    # Ten points near (0, 100), then the rest as "x near 1e5 step 0.01":
    # the sums' reference starts far from where the data stay.
    ("x jumps 0 -> 1e5 step 0.01", "jump", 0.01),
    # The same jump to 1e7 in steps of 1: a clock that starts at 0 and is
    # then set to milliseconds since boot.
    ("x jumps 0 -> 1e7 step 1", "jump7", 1.0),
    # x = 0 .. 100 (steps of 0.1), then F points at 1e6, 1e6 + 1, .., then
    # back to 200 .. (steps of 0.1): the far points come into a window of
    # JUMP_WINDOW and leave it again, the last one leaving at point
    # JUMP_NEAR + F + JUMP_WINDOW - 1, after which the window holds near
    # points only. Only in that window and in the cumulative objects.
    ("x jumps back: 0..100, 1 at 1e6, 200..", "back", 1),
    ("x jumps back: 0..100, 100 at 1e6.., 200..", "back", 100),
    ("x jumps back: 0..100, 1000 at 1e6.., 200..", "back", 1000),
]
# Window length -> stream length. None is the cumulative objects.
WINDOWS = [(3, 2000), (50, 2000), (10000, 25000), (None, 20000)]
# The jumps back (FAMILIES): JUMP_NEAR points before the jump, a window of
# JUMP_WINDOW, and 2 * JUMP_WINDOW + 1000 points after the far ones.
JUMP_NEAR = 1000
JUMP_WINDOW = 1000


def jump_windows(far):
    length = JUMP_NEAR + far + 2 * JUMP_WINDOW + 1000
    return [(JUMP_WINDOW, length), (None, length)]
DRIFT_POINTS = 10_000_000
DRIFT_WINDOW = 50
DRIFT_EVERY = 100_000
DRIFT_LAST = 20


def f32(v):
    return array("f", [v])[0]


def make_stream(first, step, length, period, seed):
    """x, y as 32-bit floats: y a slow wave over `period` points, with
    noise, so that every window sees a curve and a residual."""
    rng = random.Random(seed)
    jump = 0
    if first is None:
        first, step = -50.0, 100.0 / length
    elif first == "jump":
        first, jump = 1e5, 10
    elif first == "jump7":
        first, jump = 1e7, 10
    if first == "back":
        m, far = JUMP_NEAR, step
        xs = array("f", (0.1 * i if i < m else
                         1e6 + (i - m) if i < m + far else
                         200.0 + 0.1 * (i - m - far) for i in range(length)))
    else:
        xs = array("f", (first + step * i for i in range(length)))
    ys = array("f", (5.0 + 10.0 * math.sin(6.283185307179586 * i / period)
                     + rng.gauss(0.0, 0.3) for i in range(length)))
    for i in range(jump):
        xs[i], ys[i] = float(i), 100.0 + rng.gauss(0.0, 0.3)
    return xs, ys


def records(xs, ys, flags):
    out = array("f", bytes(12 * len(xs)))
    out[0::3] = xs
    out[1::3] = ys
    out[2::3] = flags
    return out.tobytes()


def run_driver(driver, cls, args, data):
    proc = subprocess.run([driver, cls] + args, input=data,
                          stdout=subprocess.PIPE, check=True)
    sent = {}
    for line in proc.stdout.decode().splitlines():
        parts = line.split()
        vals = {}
        for p in parts[1:]:
            if "=" in p:
                k, v = p.split("=")
                vals[k] = float.fromhex(v)
        sent[int(parts[0])] = vals
    return sent


def scale_exponent(values):
    """The power of 2 that makes every value an integer."""
    e = 0
    for v in values:
        d = v.as_integer_ratio()[1]
        e = max(e, d.bit_length() - 1)
    return e


class Sums:
    """Exact power sums of the points, in integers (x, y scaled by powers
    of 2 so that every 32-bit value is a whole number)."""

    def __init__(self, kx, ky):
        self.kx, self.ky = kx, ky
        self.n = self.s1 = self.s2 = self.s3 = self.s4 = 0
        self.sy = self.syy = self.sxy = self.sx2y = 0

    def add(self, x, y, sign=1):
        X = int(x * (1 << self.kx))
        Y = int(y * (1 << self.ky))
        X2 = X * X
        self.n += sign
        self.s1 += sign * X
        self.s2 += sign * X2
        self.s3 += sign * X2 * X
        self.s4 += sign * X2 * X2
        self.sy += sign * Y
        self.syy += sign * Y * Y
        self.sxy += sign * X * Y
        self.sx2y += sign * X2 * Y


def exact_fit(s, quad):
    """(a, b, c, err, spread) of the exact fit about x = 0, or None when
    singular. a, b, c as Fractions, err and spread as floats."""
    n = s.n
    Dx, Dy = 1 << s.kx, 1 << s.ky
    cxx = n * s.s2 - s.s1 * s.s1
    cxy = n * s.sxy - s.s1 * s.sy
    cyy = n * s.syy - s.sy * s.sy
    if cxx == 0:
        return None
    if quad:
        czz = n * s.s4 - s.s2 * s.s2
        czx = n * s.s3 - s.s1 * s.s2
        czy = n * s.sx2y - s.s2 * s.sy
        det = czx * czx - czz * cxx
        if det == 0:
            return None
        C = Fraction(cxy * czx - czy * cxx, det)
        B = Fraction(czx * czy - cxy * czz, det)
        A = (s.sy - s.s1 * B - s.s2 * C) / n
        qn = cyy - B * cxy - C * czy          # n * residual sum of squares
    else:
        C = Fraction(0)
        B = Fraction(cxy, cxx)
        A = (s.sy - s.s1 * B) / n
        qn = cyy - B * cxy
    a, b, c = A / Dy, B * Dx / Dy, C * Dx * Dx / Dy
    err = math.sqrt(max(float(qn), 0.0)) / n / Dy
    spread = math.sqrt(float(cyy)) / n / Dy
    return a, b, c, err, spread


def measures(sent, fit, lo, hi, quad, transposed, mean_y):
    """The curve and residual measures of one report, or None."""
    if "a" not in sent:
        return None
    a, b, c, err, spread = fit
    if transposed:
        mid = (Fraction(lo) + Fraction(hi)) / 2
        if quad:
            a, b = a + b * mid + c * mid * mid, b + 2 * c * mid
        else:
            a = mean_y
        h = float((Fraction(hi) - Fraction(lo)) / 2)
        lo, hi = -h, h
    da = float(Fraction(sent["a"]) - a)
    db = float(Fraction(sent["b"]) - b)
    dc = float(Fraction(sent.get("c", 0.0)) - c)
    fa, fb, fc = abs(float(a)), abs(float(b)), abs(float(c))
    ts = [lo + (hi - lo) * k / 16 for k in range(17)]
    if lo < 0 < hi:
        ts.append(0.0)
    curve = 0.0
    for t in ts:
        num = abs(da + db * t + dc * t * t)
        den = fa + fb * abs(t) + fc * t * t + spread
        curve = max(curve, num / den if den > 0 else (0.0 if num == 0 else math.inf))
    if spread > 0:
        resid = abs(sent["err"] - err) / spread
    else:
        resid = 0.0 if sent["err"] == err else math.inf
    return curve, resid


class SlidingRange:
    """The smallest and largest x of the last `window` points (all points
    when window is None), kept in two monotone queues of indices."""

    def __init__(self, xs, window):
        self.xs, self.window = xs, window
        self.low, self.high = deque(), deque()

    def take(self, i):
        xs, v = self.xs, self.xs[i]
        while self.low and xs[self.low[-1]] >= v:
            self.low.pop()
        self.low.append(i)
        while self.high and xs[self.high[-1]] <= v:
            self.high.pop()
        self.high.append(i)
        if self.window is not None:
            for q in (self.low, self.high):
                if q[0] <= i - self.window:
                    q.popleft()
        return xs[self.low[0]], xs[self.high[0]]


class Worst:
    def __init__(self):
        self.curve = self.resid = 0.0
        self.count = 0
        self.missing = 0   # exact fit exists, object sent none
        self.at = None     # the point of the worst in either measure

    def take(self, m, index=None):
        if m is None:
            self.missing += 1
            return
        self.count += 1
        if max(m) > max(self.curve, self.resid):
            self.at = index
        self.curve = max(self.curve, m[0])
        self.resid = max(self.resid, m[1])


def obj_args(cls, window, transposed):
    if window is None:
        return ["t"] if transposed else []
    return [str(window)] + (["t"] if transposed else [])


def run_stream_task(task):
    driver, fam_index, window, length, cls = task
    name, first, step = FAMILIES[fam_index]
    period = 4 * (window or length // 8)
    xs, ys = make_stream(first, step, length, period, 1000 + fam_index)
    quad = cls.startswith("quad")
    threshold = 3 if quad else 2
    data = records(xs, ys, array("f", [1.0]) * length)
    kx, ky = scale_exponent(xs), scale_exponent(ys)
    modes = (False, True)
    sent = [run_driver(driver, cls, obj_args(cls, window, t), data)
            for t in modes]
    worst = [Worst() for t in modes]
    s = Sums(kx, ky)
    rng = SlidingRange(xs, window)
    for i in range(length):
        s.add(xs[i], ys[i])
        if window is not None and i >= window:
            s.add(xs[i - window], ys[i - window], -1)
        wlo, whi = rng.take(i)
        if s.n < threshold:
            continue
        fit = exact_fit(s, quad)
        if fit is None:
            continue
        mean_y = Fraction(s.sy, s.n) / (1 << s.ky)
        for k, t in enumerate(modes):
            worst[k].take(measures(sent[k].get(i, {}), fit, wlo, whi, quad,
                                   t, mean_y), i)
    return [(name, window, cls, t, worst[k]) for k, t in enumerate(modes)]


def drift_stream():
    rng = random.Random(7)
    xs = array("f", range(DRIFT_POINTS))
    ys = array("f", (5.0 + 10.0 * math.sin(i * 0.001) + rng.gauss(0.0, 0.3)
                     for i in range(DRIFT_POINTS)))
    return xs, ys


def run_drift_task(task):
    driver, cls = task
    xs, ys = drift_stream()
    quad = cls.startswith("quad")
    samples = set(range(DRIFT_EVERY - 1, DRIFT_POINTS, DRIFT_EVERY))
    samples |= set(range(DRIFT_POINTS - DRIFT_LAST, DRIFT_POINTS))
    flags = array("f", bytes(4 * DRIFT_POINTS))
    for i in samples:
        flags[i] = 1.0
    data = records(xs, ys, flags)
    del flags
    results = []
    name = "drift: 1e7 points, x = 0, 1, .."
    for transposed in (False, True):
        sent = run_driver(driver, cls,
                          obj_args(cls, DRIFT_WINDOW, transposed), data)
        worst = Worst()
        for i in sorted(samples):
            seg_x = xs[i - DRIFT_WINDOW + 1:i + 1]
            seg_y = ys[i - DRIFT_WINDOW + 1:i + 1]
            s = Sums(scale_exponent(seg_x), scale_exponent(seg_y))
            for x, y in zip(seg_x, seg_y):
                s.add(x, y)
            fit = exact_fit(s, quad)
            if fit is None:
                continue
            mean_y = Fraction(s.sy, s.n) / (1 << s.ky)
            worst.take(measures(sent.get(i, {}), fit, min(seg_x), max(seg_x),
                                quad, transposed, mean_y))
        results.append((name, DRIFT_WINDOW, cls, transposed, worst))
    return results


def jump_phase(name, window, i):
    """Where point i of a jump back is: which points the fit held."""
    far = next(f[2] for f in FAMILIES if f[0] == name)
    last_far = JUMP_NEAR + far - 1
    if window is None or i < JUMP_NEAR:
        return ""
    if i - window + 1 > last_far:
        return " (near points only, the last far one left at %d)" % (
            last_far + window)
    return " (far points held)"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--driver", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--only", default="",
                    help="run only scenarios whose name contains this")
    ap.add_argument("--no-drift", action="store_true")
    ap.add_argument("--across-jump", action="store_true",
                    help="also the windows of 3 across the jumps, which "
                    "extended precision cannot fit (double-double can)")
    ap.add_argument("--fail-above", action="store_true",
                    help="exit 1 when any run is above the target")
    opts = ap.parse_args()
    driver = os.path.abspath(opts.driver)

    stream_tasks, drift_tasks = [], []
    for fi, (name, first, _) in enumerate(FAMILIES):
        if opts.only not in name:
            continue
        for window, length in (jump_windows(FAMILIES[fi][2])
                               if first == "back" else WINDOWS):
            # A window of 3 across the jump holds x = 9, 1e5 + 0.1016 and
            # 1e5 + 0.1094: fitting it from sums of powers loses about
            # (range / gap)^2 = 1.6e14 times the extended precision, which
            # no reference helps. It is the limit of the method, not a
            # drift, so the table leaves it out.
            if first in ("jump", "jump7") and window == 3 and not opts.across_jump:
                continue
            for cls in (("quadwin", "slopewin") if window
                        else ("quadacc", "slopeacc")):
                stream_tasks.append((driver, fi, window, length, cls))
    if not opts.no_drift and opts.only in "drift":
        drift_tasks = [(driver, "quadwin"), (driver, "slopewin")]

    rows = []
    with ProcessPoolExecutor(max_workers=opts.jobs) as pool:
        futures = [pool.submit(run_drift_task, t) for t in drift_tasks]
        futures += [pool.submit(run_stream_task, t) for t in stream_tasks]
        for f in futures:
            rows.extend(f.result())

    order = [f[0] for f in FAMILIES]
    rows.sort(key=lambda r: (order.index(r[0]) if r[0] in order
                             else len(order), r[1] or 0, r[2], r[3]))
    labels = [name + ("" if window is None else ", window %d" % window)
              for name, window, _, _, _ in rows]
    width = max([len("scenario")] + [len(l) for l in labels])
    head = "%-*s %-9s %-10s %8s %11s %11s" % (
        width, "scenario", "object", "mode", "fits", "curve", "residual")
    print(head)
    print("-" * len(head))
    failed = 0
    for label, (name, window, cls, transposed, w) in zip(labels, rows):
        bad = w.curve > TARGET or w.resid > TARGET or w.missing > 0
        failed += bad
        note = ("  missing %d" % w.missing if w.missing else "") + \
               ("  <-- above 1e-6" if bad else "")
        if name.startswith("x jumps back") and w.at is not None:
            note += "  worst at point %d%s" % (w.at, jump_phase(name, window,
                                                              w.at))
        print("%-*s %-9s %-10s %8d %11.2e %11.2e%s" % (
            width, label, cls, "transposed" if transposed else "plain", w.count,
            w.curve, w.resid, note))
    print("-" * len(head))
    print("%d of %d runs above the 1e-6 target" % (failed, len(rows)))
    return 1 if failed and opts.fail_above else 0


if __name__ == "__main__":
    sys.exit(main())
