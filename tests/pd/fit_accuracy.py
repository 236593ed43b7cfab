#!/usr/bin/env python3
"""eval, vertex and stats in the real Pd against the exact least-squares fit.

Streams of 32-bit points, with x offsets of 0, 1e5, 1e6 and 1e7 (evenly
spaced like time stamps, or jittered with gaps), go into quadwin, quadacc,
slopewin and slopeacc, plain and transposed. At three points of each stream
the patch asks for eval at five x across the x-range and at the newest x,
vertex (the parabolas) and stats; in one case per object, at 1e7, with
follow 1, the eval after every fit is checked at every point. Every number
sent is compared with the same quantity of the exact fit of the points
then held, computed here in rational arithmetic.

Pd prints 6 significant digits, so the comparison happens inside the patch:
before each message the expected value E of every number it sends goes
into the right inlets of [- ] [- ] as E's nearest 32-bit float and the rest
(which a 64-bit-float Pd reads whole), the difference is divided by the
quantity's scale ([/ ]) and printed. The scales:

  eval y, vertex y   sqrt(Syy / n) + |mean of y|, Syy about the mean (yscale)
  eval slope         yscale / span, span the x-range's width
  eval curvature     yscale / span^2
  vertex x           span
  stats r2           1
  stats se_a .. se_c the exact standard error itself
  eval X, stats n    sent exactly: the deviation must be 0

A number sent as a host float cannot be closer than half an ulp of its own:
each must be within 1e-6 of its scale beyond that. The tables give the
worst per object and x offset, in units of the scale: as sent (all but
vertex x, whose rounding alone is 0.5 at 1e7 in 32 bits), and beyond the
rounding. One batch Pd runs all cases and ends with "pd quit".

Usage: fit_accuracy.py [--pd PD] [--lib DIR] [--floatsize 32|64] [--timeout S]
"""
import math
import os
import random
import struct
import sys
from fractions import Fraction

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import pdtools  # noqa: E402

TARGET = 1e-6
OFFSETS = [0.0, 1e5, 1e6, 1e7]
# Spacing of x at each offset: a 32-bit float steps by 1 at 1e7.
SPACING = {0.0: 0.25, 1e5: 1.0, 1e6: 2.0, 1e7: 16.0}
WINDOW = 40
POINTS = {"win": 100, "acc": 120}
CHECKPOINTS = {"win": (50, 75, 100), "acc": (40, 80, 120)}
AT = (0.0, 0.25, 0.5, 0.8, 1.0)  # eval at lo + span * AT


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


def ulp(v, floatsize):
    if v == 0:
        return 0.0
    bits = 24 if floatsize == 32 else 53
    return 2.0 ** (math.frexp(abs(v))[1] - bits)


def num(v):
    """v as patch text that both float sizes read exactly."""
    return repr(float(v))


def stream(cls, offset, jitter, seed):
    """The case's points, as 32-bit floats: y a parabola (or a line) over
    the stream with noise; x evenly spaced, or jittered with gaps."""
    rng = random.Random(seed)
    n = POINTS["win" if "win" in cls else "acc"]
    dx = SPACING[offset]
    quad = cls.startswith("quad")
    pts, t = [], 0.0
    for i in range(n):
        if jitter:
            t += dx * (1 + rng.uniform(-0.45, 0.45)) + (5 * dx if i % 17 == 16 else 0)
        else:
            t = dx * i
        x = f32(offset + t)
        u = 2.0 * i / n - 1
        y = (5 - 8 * (u - 0.1) ** 2 if quad else 3 + 4 * u) + rng.gauss(0, 0.05)
        pts.append((x, f32(y)))
    return pts


class Exact:
    """The exact least-squares fit of the points (a line or a parabola)."""

    def __init__(self, pts, quad):
        self.quad = quad
        xs = [Fraction(x) for x, _ in pts]
        ys = [Fraction(y) for _, y in pts]
        self.n = n = len(pts)
        self.lo, self.hi = min(xs), max(xs)
        p = 3 if quad else 2
        self.p = p
        self.S = [sum(x ** k for x in xs) for k in range(2 * p - 1)]
        T = [sum(x ** k * y for x, y in zip(xs, ys)) for k in range(p)]
        self.xs = xs
        M = [[self.S[i + j] for j in range(p)] for i in range(p)]
        self.coef = solve(M, T)  # about x = 0
        syy = sum(y * y for y in ys)
        sy = sum(ys)
        self.Syy = syy - sy * sy / n
        self.sse = syy - sum(c * t for c, t in zip(self.coef, T))
        self.mean_y = sy / n
        self.yscale = math.sqrt(float(self.Syy) / n) + abs(float(self.mean_y))
        self.span = float(self.hi - self.lo)

    def value(self, X):
        return sum(c * X ** k for k, c in enumerate(self.coef))

    def slope(self, X):
        return sum(k * c * X ** (k - 1) for k, c in enumerate(self.coef) if k)

    def curvature(self):
        return 2 * self.coef[2]

    def vertex(self):
        b, c = self.coef[1], self.coef[2]
        xv = -b / (2 * c)
        return xv, self.value(xv)

    def stats(self, transposed):
        """n, r2 and the standard errors of the coefficients as sent: about
        x = 0, or transposed about the middle of the x-range (parabola) or
        the mean of x (line)."""
        n, p = self.n, self.p
        r2 = 1 - self.sse / self.Syy
        if not transposed:
            d = Fraction(0)
        elif self.quad:
            d = (self.lo + self.hi) / 2
        else:
            d = self.S[1] / n
        ts = [x - d for x in self.xs]
        St = [sum(t ** k for t in ts) for k in range(2 * p - 1)]
        M = [[St[i + j] for j in range(p)] for i in range(p)]
        s2 = self.sse / (n - p)
        return [n, r2] + [math.sqrt(float(s2 * v)) for v in inverse_diagonal(M)]


def det(M):
    if len(M) == 1:
        return M[0][0]
    return sum((-1) ** j * M[0][j] * det([r[:j] + r[j + 1:] for r in M[1:]])
               for j in range(len(M)))


def solve(M, r):
    """Cramer's rule, exactly."""
    D = det(M)
    out = []
    for j in range(len(M)):
        Mj = [row[:j] + [r[i]] + row[j + 1:] for i, row in enumerate(M)]
        out.append(det(Mj) / D)
    return out


def inverse_diagonal(M):
    D = det(M)
    return [det([r[:i] + r[i + 1:] for k, r in enumerate(M) if k != i]) / D
            for i in range(len(M))]


# The patch: one object per case fed from [r sfcK]; every fit outlet into one
# [route eval vertex stats], each number of a message through
# [- ] [- ] [/ ] into [print dev<selector><k>]; the right inlets set from
# [r sf<selector><k>h], [r ...l], [r ...s] before each message.
SLOTS = {"eval": 4, "vertex": 2, "stats": 5}


def build_patch(cases):
    p = pdtools.Patch()
    route = p.obj("route eval vertex stats", 4)
    for sel_i, (sel, slots) in enumerate(SLOTS.items()):
        unpack = p.obj("unpack" + " f" * slots, 5)
        p.connect(route, sel_i, unpack, 0)
        for k in range(slots):
            tag = f"sf{sel}{k}"
            hi, lo, sc = p.obj("- ", 6), p.obj("- ", 6), p.obj("/ 1", 6)
            p.connect(unpack, k, hi, 0)
            p.chain(hi, lo, sc)
            for box, suffix in ((hi, "h"), (lo, "l"), (sc, "s")):
                p.connect(p.obj(f"r {tag}{suffix}", 7), 0, box, 1)
            p.connect(sc, 0, p.obj(f"print dev{sel}{k}", 6), 0)
    mark = p.obj("r sfmark", 4)
    p.connect(mark, 0, p.obj("print query", 4), 0)
    for k, case in enumerate(cases):
        r = p.obj(f"r sfc{k}", 0)
        obj = p.obj(case["create"], 1)
        p.connect(r, 0, obj, 0)
        p.connect(obj, len(pdtools.OUTLETS[case["cls"]]) - 1, route, 0)
    # Each case's messages in a box of their own, the next started from the
    # end of the one before; the last quits Pd.
    for k, case in enumerate(cases):
        box = p.msg(" ".join(case["messages"]) + (
            f" \\; sfnext{k + 1} bang" if k + 1 < len(cases) else " \\; pd quit"), 2)
        p.connect(p.obj(f"r sfnext{k}", 2), 0, box, 0)
    p.on_load(("sfnext0", "bang"))
    return p.text()


def eval_values(e, X, quad):
    """What "eval X" sends, each number with its scale (None: exact)."""
    vals = [("X", X, None), ("y", e.value(X), e.yscale),
            ("slope", e.slope(X), e.yscale / e.span)]
    if quad:
        vals.append(("curvature", e.curvature(), e.yscale / e.span ** 2))
    return vals


def checkpoint(e, held, quad, transposed):
    """(message, selector, values) of every message asked for at a point."""
    want = []
    for at in list(AT) + [None]:
        X = Fraction(held[-1][0]) if at is None else Fraction(
            f32(float(e.lo) + e.span * at))
        want.append(("eval" if at is None else f"eval {num(X)}", "eval",
                     eval_values(e, X, quad)))
    if quad:
        xv, yv = e.vertex()
        want.append(("vertex", "vertex", [("xv", xv, e.span), ("yv", yv, e.yscale)]))
    st = e.stats(transposed)
    names = ["se_a", "se_b", "se_c"]
    want.append(("stats", "stats", [("n", st[0], None), ("r2", st[1], 1.0)]
                 + [(names[j], se, se) for j, se in enumerate(st[2:])]))
    return want


def make_cases():
    """The cases (each an object and its messages) and the queries (each
    a message whose answer is checked, in the order sent). Besides the
    checkpoints, one case per object at 1e7 has follow on: the eval after
    every fit is checked at every point."""
    cases, queries = [], []
    plan = [(cls, offset, jitter, transposed, False)
            for cls in ("quadwin", "quadacc", "slopewin", "slopeacc")
            for offset in OFFSETS for jitter in (False, True)
            for transposed in (False, True)]
    plan += [(cls, 1e7, True, transposed, True)
             for cls, transposed in (("quadwin", False), ("quadacc", True),
                                     ("slopewin", True), ("slopeacc", False))]
    for cls, offset, jitter, transposed, follow in plan:
        quad = cls.startswith("quad")
        kind = "win" if "win" in cls else "acc"
        k = len(cases)
        args = ([str(WINDOW)] if kind == "win" else []) + (["1"] if transposed else [])
        case = {"cls": cls, "create": " ".join([cls] + args), "messages": []}
        label = (f"{case['create']}, x from {offset:g}, "
                 + ("jittered" if jitter else "even") + (", follow 1" if follow else ""))
        pts = stream(cls, offset, jitter, seed=1000 + k)
        msgs = case["messages"]

        def ask(point, message, sel, vals):
            q = len(queries)
            queries.append({"label": label, "cls": cls, "offset": offset,
                            "point": point, "message": message, "sel": sel,
                            "vals": vals})
            for slot, (_, v, scale) in enumerate(vals):
                hi = f32(float(v))
                lo = float(Fraction(v) - Fraction(hi))
                tag = f"sf{sel}{slot}"
                msgs.append(f"\\; {tag}h {num(hi)} \\; {tag}l {num(lo)}"
                            f" \\; {tag}s {num(scale or 1.0)}")
            msgs.append(f"\\; sfmark {q}")

        if follow:
            msgs.append(f"\\; sfc{k} follow 1")
        for i, (x, y) in enumerate(pts, 1):
            held = pts[max(0, i - WINDOW):i] if kind == "win" else pts[:i]
            point = f"{num(x)} {num(y)}"
            if follow and i >= (3 if quad else 2):
                ask(i, point, "eval", eval_values(Exact(held, quad), Fraction(x), quad))
            msgs.append(f"\\; sfc{k} {point}")
            if follow or i not in CHECKPOINTS[kind]:
                continue
            for message, sel, vals in checkpoint(Exact(held, quad), held, quad, transposed):
                ask(i, message, sel, vals)
                msgs.append(f"\\; sfc{k} {message}")
        cases.append(case)
    return cases, queries


def check(lines, queries, floatsize):
    """The problems found, and per (object, offset) the worst deviation and
    the worst beyond the host float's own rounding, in units of scale."""
    problems, raw, beyond = [], {}, {}
    got = {}
    current = None
    for line in lines:
        head, _, rest = line.partition(":")
        rest = rest.strip()
        if head == "query":
            current = int(float(rest))
            got[current] = {}
        elif head.startswith("dev") and current is not None:
            got[current][(head[3:-1], int(head[-1]))] = float(rest)
        elif pdtools.BAD.search(line) or "no fit" in line or "no vertex" in line:
            problems.append(f"console: {line}")
    for q, query in enumerate(queries):
        where = f"{query['label']}, point {query['point']}, {query['message']}"
        devs = got.get(q)
        if devs is None:
            problems.append(f"{where}: no answer")
            continue
        key = (query["cls"], query["offset"])
        for slot, (name, v, scale) in enumerate(query["vals"]):
            d = devs.get((query["sel"], slot))
            if d is None:
                problems.append(f"{where}: {name} not sent")
                continue
            if scale is None:
                if d != 0:
                    problems.append(f"{where}: {name} off by {d:g}")
                continue
            # A number sent as a host float is off by up to half an ulp of
            # its own: that much is allowed beside the target.
            rounding = ulp(float(v), floatsize) / 2 / scale
            over = max(0.0, abs(d) - rounding)
            if name != "xv":
                raw[key] = max(raw.get(key, 0.0), abs(d))
            beyond[key] = max(beyond.get(key, 0.0), over)
            if not over <= TARGET:
                problems.append(f"{where}: {name} off by {d:g} of its scale"
                                f" (exact {float(v):.9g}, its rounding {rounding:.2g})")
    return problems, raw, beyond


def table(title, worst):
    print(title)
    print(f"{'object':10}" + "".join(f"{'x from ' + format(o, 'g'):>14}" for o in OFFSETS))
    for cls in ("quadwin", "quadacc", "slopewin", "slopeacc"):
        print(f"{cls:10}" + "".join(
            f"{worst[(cls, o)]:14.2e}" if (cls, o) in worst else f"{'-':>14}"
            for o in OFFSETS))


def main():
    ap = pdtools.arguments(120)
    ap.add_argument("--floatsize", type=int, default=32, choices=(32, 64))
    args = ap.parse_args()
    cases, queries = make_cases()
    r = pdtools.run_patch(args.pd, build_patch(cases), args.timeout, lib=args.lib)
    if r.timed_out:
        print(f"FAIL timed out after {args.timeout:g} s (did the patch reach pd quit?)")
        return 1
    problems, raw, beyond = check(r.lines, queries, args.floatsize)
    table("worst deviation from the exact fit, in units of each quantity's scale"
          " (all but vertex x):", raw)
    table(f"the same beyond the rounding of a {args.floatsize}-bit float (vertex x too):",
          beyond)
    print(f"{len(queries)} messages checked in {len(cases)} cases")
    for p in problems[:40]:
        print("FAIL " + p)
    if len(problems) > 40:
        print(f"... and {len(problems) - 40} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
