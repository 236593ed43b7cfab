#!/usr/bin/env python3
"""Writes the help patches NAME/NAME-help.pd of the five objects.

The patches are plain Pd files and are committed; this script is how they
are made, so that object numbers, connections and the layout stay right
when one of them changes. Run it from anywhere:

    python3 scripts/make_help_patches.py          (--check: compare only)

Only objects of Pd 0.53 vanilla and the streamfit objects themselves are
used. Each fit object's patch feeds its object a noisy point stream and
draws the points and the fitted curve into a graph after every fit.
"""
import os
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
VERSION = "0.1.0"
FONT = 12
CHAR_W = 7  # width of one character of Pd's font at size 12, in pixels


def esc(text):
    """Escapes what Pd's file format reads as separators or arguments."""
    return (text.replace("\\", "\\\\").replace("$", "\\$")
            .replace(",", " \\,").replace(";", " \\;"))


class Canvas:
    """A Pd canvas: its lines, its object count and its connections."""

    def __init__(self, header):
        self.header = header
        self.lines = []
        self.conns = []
        self.count = 0

    def _add(self, line):
        self.lines.append(line)
        self.count += 1
        return self.count - 1

    def obj(self, x, y, text, width=None):
        w = f", f {width}" if width else ""
        return self._add(f"#X obj {x} {y} {esc(text)}{w};")

    def msg(self, x, y, text, width=None):
        w = f", f {width}" if width else ""
        return self._add(f"#X msg {x} {y} {esc(text)}{w};")

    def text(self, x, y, text, width=None):
        w = f", f {width}" if width else ""
        return self._add(f"#X text {x} {y} {esc(text)}{w};")

    def num(self, x, y, width=6, label="-", labelpos=0, send="-"):
        return self._add(f"#X floatatom {x} {y} {width} 0 0 {labelpos} "
                         f"{esc(label)} - {esc(send)} 0;")

    def toggle(self, x, y):
        return self._add(f"#X obj {x} {y} tgl 19 0 empty empty empty 17 7 0 "
                         f"10 #dfdfdf #000000 #000000 0 1;")

    def bang(self, x, y):
        return self._add(f"#X obj {x} {y} bng 19 250 50 0 empty empty empty "
                         f"17 7 0 10 #dfdfdf #000000 #000000;")

    def rule(self, x, y, width, thick=1):
        return self._add(f"#X obj {x} {y} cnv {thick} {width} {thick} empty "
                         f"empty empty 8 12 0 13 #000000 #000000 0;")

    def heading(self, x, y, width, title):
        """A grey bar with a title, as Pd's reference sections have."""
        return self._add(f"#X obj {x} {y} cnv 2 {width} 2 empty empty "
                         f"{title} 8 12 0 13 #202020 #000000 0;")

    def sub(self, x, y, name, child, width=None):
        """Places a subpatch (a Canvas made by subpatch()) here."""
        w = f", f {width}" if width else ""
        self.lines.append(child)
        self.lines.append(f"#X restore {x} {y} pd {name}{w};")
        self.count += 1
        return self.count - 1

    def graph(self, x, y, arrays, size, ytop, ybottom, w, h):
        body = ["#N canvas 0 50 450 250 (subpatch) 0;"]
        for name, flags in arrays:
            body.append(f"#X array {esc(name)} {size} float {flags};")
        body.append(f"#X coords 0 {ytop} {size} {ybottom} {w} {h} 1 0 0;")
        body.append(f"#X restore {x} {y} graph;")
        self.lines.append("\n".join(body))
        self.count += 1
        return self.count - 1

    def connect(self, a, outlet, b, inlet):
        self.conns.append(f"#X connect {a} {outlet} {b} {inlet};")

    def chain(self, *ids):
        for a, b in zip(ids, ids[1:]):
            self.connect(a, 0, b, 0)

    def render(self):
        out = [self.header]
        for l in self.lines:
            out.append(l.render() if isinstance(l, Canvas) else l)
        out.extend(self.conns)
        return "\n".join(out)


def subpatch(name, w=500, h=400, x=100, y=100):
    return Canvas(f"#N canvas {x} {y} {w} {h} {name} 0;")


def outlet_x(x0, chars, n, k):
    """Left edge of outlet k of n on a box `chars` characters wide."""
    width = chars * CHAR_W + 5
    return x0 + round((width - 7) * k / (n - 1)) if n > 1 else x0


def meta(c, x, y, name, description, inlets, outlets, arguments):
    m = subpatch("META", 560, 320, 600, 120)
    lines = [f"KEYWORDS control {name} streamfit",
             f"DESCRIPTION {description}"]
    lines += [f"INLET_{i} {t}" for i, t in enumerate(inlets)]
    lines += [f"OUTLET_{i} {t}" for i, t in enumerate(outlets)]
    lines += [f"ARGUMENTS {arguments}", "AUTHOR streamfit developers",
              f"VERSION {VERSION}"]
    for i, l in enumerate(lines):
        m.text(12, 8 + 22 * i, l)
    return c.sub(x, y, "META", m)


def header(c, name, summary, width):
    # the windowed objects get their minimum N, which they take silently
    title = name + {"quadwin": " 3", "slopewin": " 2"}.get(name, "")
    c.obj(20, 14, title)
    c.text(30 + CHAR_W * len(title), 14, "- " + summary, 90)
    c.rule(10, 44, width)


def reference(c, x, y, width, sections):
    """Sections of (title, [(label, text)]), drawn as Pd's reference pages
    draw them: a bar per section, the labels left, the explanations right."""
    chars = (width - 124) // CHAR_W
    for title, rows in sections:
        c.heading(x, y, width, title)
        y += 22
        for label, text in rows:
            c.text(x + 6, y, label)
            # Pd reflows a comment: a console line and what causes it are
            # two comments, one under the other
            for para in text.split("\n"):
                c.text(x + 118, y, para, chars)
                y += 16 * max(1, len(textwrap.wrap(para, chars)))
            y += 6
        y += 6
    return y


# ---------------------------------------------------------------------------
# The fit objects

STREAM_N = 100       # points per pass; x = index * STREAM_DX
STREAM_DX = 0.1
PREFILL = 60         # points fed when the patch opens, so the graph is drawn
NOISE = "(fmod(abs(sin($f1*12.9898)*43758.5453), 1) - 0.5)"


def stream_subpatch(curve, noise):
    """[pd stream]: left inlet on/off, right inlet one point; sends bang (a
    new pass starts: clear) and then points `x y` on a noisy curve."""
    s = subpatch("stream", 560, 420)
    s.text(10, 10, f"One pass is {STREAM_N} points, x from 0 to "
                   f"{(STREAM_N - 1) * STREAM_DX:g} in steps of {STREAM_DX:g}. "
                   f"Every pass starts with a bang, which clears the object. "
                   f"The noise is the same each pass: fmod(abs(sin(i*12.9898)*"
                   f"43758.5453), 1) - 0.5 is a fixed pseudo-random number "
                   f"for each index i.", 70)
    tog = s.obj(10, 110, "inlet")
    one = s.obj(110, 110, "inlet")
    lb = s.obj(200, 110, "r $0-prefill")
    metro = s.obj(10, 140, "metro 80")
    pre = s.msg(200, 140, str(PREFILL))
    until = s.obj(200, 170, "until")
    f = s.obj(10, 210, "f")
    inc = s.obj(50, 210, "+ 1")
    mod = s.obj(90, 210, f"mod {STREAM_N}")
    t = s.obj(10, 240, "t f f")
    sel = s.obj(120, 270, "sel 0")
    expr = s.obj(10, 300, f"expr $f1*{STREAM_DX:g}; "
                          f"{curve.replace('x', f'$f1*{STREAM_DX:g}')} + "
                          f"{noise}*{NOISE}")
    pack = s.obj(10, 340, "pack f f")
    out = s.obj(10, 380, "outlet")
    s.connect(tog, 0, metro, 0)
    s.connect(metro, 0, f, 0)
    s.connect(one, 0, f, 0)
    s.chain(lb, pre, until)
    s.connect(until, 0, f, 0)
    s.chain(f, inc, mod)
    s.connect(mod, 0, f, 1)
    s.connect(f, 0, t, 0)
    s.connect(t, 1, sel, 0)
    s.connect(sel, 0, out, 0)
    s.connect(t, 0, expr, 0)
    s.connect(expr, 0, pack, 0)
    s.connect(expr, 1, pack, 1)
    s.connect(pack, 0, out, 0)
    return s


def plot_subpatch(quadratic, ytop, ybottom):
    """[pd plot]: draws into the graph. The number boxes under the object
    send what they show to $0-a, $0-b, ...: a count of 0 (a clear) empties
    the graph, and each rms, the last value of a fit, redraws the curve from
    min x to max x. Points arrive through [r $0-point]. When the patch opens
    it sets up the graph and then starts the stream's first points."""
    s = subpatch("plot", 760, 640)
    names = ["a", "b"] + (["c"] if quadratic else []) + \
        ["rms", "min", "max", "count"]
    ins = {n: s.obj(10 + 90 * i, 10, f"r $0-{n}") for i, n in enumerate(names)}
    lo, hi = f"{ybottom:g}", f"{ytop:g}"
    c_term = "+ $f4*xx*xx" if quadratic else ""
    fx = f"$f2 + $f3*xx {c_term}"
    cond = "xx >= $f5 - 0.05 && xx <= $f6 + 0.05"
    body = f"if({cond}, min(max({fx}, {lo}), {hi}), {lo})"
    body = body.replace("xx", f"($f1*{STREAM_DX:g})")
    s.text(10, 50, "after each fit: the curve at every index of the graph "
                   "from min x to max x, clipped to the graph - elsewhere "
                   "the bottom edge", 60)
    t = s.obj(10, 110, "t b b")
    n = s.msg(10, 140, str(STREAM_N))
    zero = s.msg(60, 140, "0")
    until = s.obj(10, 170, "until")
    f = s.obj(10, 200, "f")
    inc = s.obj(50, 200, "+ 1")
    tf = s.obj(10, 230, "t f f")
    expr = s.obj(10, 270, "expr " + body, 90)
    tab = s.obj(10, 330, "tabwrite $0-fit")
    s.connect(ins["rms"], 0, t, 0)
    s.connect(t, 0, n, 0)
    s.connect(t, 1, zero, 0)
    s.connect(zero, 0, f, 1)
    s.chain(n, until, f, inc)
    s.connect(inc, 0, f, 1)
    s.connect(f, 0, tf, 0)
    s.connect(tf, 1, tab, 1)
    s.connect(tf, 0, expr, 0)
    s.connect(expr, 0, tab, 0)
    # a b c go to $f2 $f3 $f4, min and max to $f5 $f6 (the line fits leave
    # $f4 unused, so the inlets keep their numbers)
    for k, name in enumerate(["a", "b", "c", "min", "max"]):
        if name in ins:
            s.connect(ins[name], 0, expr, k + 1)
    # a count of 0 (a clear) empties the graph: everything onto the edge
    sel = s.obj(500, 110, "sel 0")
    clear = s.msg(500, 140, f"const {lo}")
    s.connect(ins["count"], 0, sel, 0)
    s.connect(sel, 0, clear, 0)
    sp = s.obj(500, 200, "s $0-points")
    sf = s.obj(600, 200, "s $0-fit")
    s.connect(clear, 0, sp, 0)
    s.connect(clear, 0, sf, 0)
    # the points: x to an index, y clipped to the graph
    s.text(10, 380, "each point: y at index x/0.1", 40)
    r = s.obj(10, 410, "r $0-point")
    route = s.obj(10, 440, "route list")
    unpack = s.obj(10, 470, "unpack f f")
    clip = s.obj(120, 500, f"clip {lo} {hi}")
    store = s.obj(10, 560, "f")
    idx = s.obj(10, 500, f"expr int($f1/{STREAM_DX:g} + 0.5)")
    tb = s.obj(10, 530, "t b f")
    tabp = s.obj(10, 590, "tabwrite $0-points")
    s.chain(r, route, unpack)
    s.connect(unpack, 1, clip, 0)
    s.connect(clip, 0, store, 1)
    s.connect(unpack, 0, idx, 0)
    s.connect(idx, 0, tb, 0)
    s.connect(tb, 1, tabp, 1)
    s.connect(tb, 0, store, 0)
    s.connect(store, 0, tabp, 0)
    # on opening: the graph empty (values on the bottom edge), thick dots
    # for the points, a red curve - and only then the first points
    lb = s.obj(400, 380, "loadbang")
    tl = s.obj(400, 410, "t b b")
    look = s.msg(450, 440, f"const {lo}, width 3")
    lookf = s.msg(450, 500, f"const {lo}, color 900, width 2")
    sp2 = s.obj(450, 470, "s $0-points")
    sf2 = s.obj(450, 530, "s $0-fit")
    go = s.obj(400, 580, "s $0-prefill")
    s.chain(lb, tl)
    s.connect(tl, 1, look, 0)
    s.connect(tl, 1, lookf, 0)
    s.connect(look, 0, sp2, 0)
    s.connect(lookf, 0, sf2, 0)
    s.connect(tl, 0, go, 0)
    return s


FIT_OBJECTS = {
    "quadacc": dict(
        quadratic=True, window=None,
        summary="least-squares parabola through every point since the last clear",
        description="least-squares parabola fit to every point since the last clear",
        intro="[quadacc] fits the parabola y = a + b*x + c*x^2 by least squares "
              "to every point (x, y) it has received since it was created "
              "or last cleared. It keeps only running sums, so a point "
              "costs the same however many came before. After every point "
              "it sends the count, then (from the third point on) the "
              "largest and smallest x, then a, b, c and the "
              "root-mean-square residual.",
        curve="2 + 0.5*x - 0.1*x*x", noise=0.8, true="y = 2 + 0.5x - 0.1x^2",
        clicks=["0 1", "2 2", "4 1", "6 -1"],
        clicks_note="the first three lie on y = 1 + x - 0.25x^2: error 0",
    ),
    "quadwin": dict(
        quadratic=True, window=20,
        summary="least-squares parabola through the last N points",
        description="least-squares parabola fit to the last N points",
        intro="[quadwin] fits the parabola y = a + b*x + c*x^2 by least squares "
              "to the last N points (x, y) it has received: a moving "
              "window. Once N points are held, each new point pushes the "
              "oldest out. After every point it sends the count, then "
              "(from three points on) the largest and smallest x in the "
              "window, then a, b, c and the root-mean-square residual.",
        curve="2*sin(0.6*x)", noise=0.5, true="y = 2 sin(0.6x)",
        clicks=["0 1", "2 2", "4 1", "6 -1"],
        clicks_note="the first three lie on y = 1 + x - 0.25x^2: error 0",
    ),
    "slopeacc": dict(
        quadratic=False, window=None,
        summary="least-squares line through every point since the last clear",
        description="least-squares line fit to every point since the last clear",
        intro="[slopeacc] fits the straight line y = a + b*x by least squares "
              "to every point (x, y) it has received since it was created "
              "or last cleared. It keeps only running sums, so a point "
              "costs the same however many came before. After every point "
              "it sends the count, then (from the second point on) the "
              "largest and smallest x, then a, b and the "
              "root-mean-square residual.",
        curve="-2 + 0.5*x", noise=1.2, true="y = -2 + 0.5x",
        clicks=["0 0", "2 1", "4 2", "6 1"],
        clicks_note="the first three lie on y = 0.5x: error 0",
    ),
    "slopewin": dict(
        quadratic=False, window=15,
        summary="least-squares line through the last N points",
        description="least-squares line fit to the last N points",
        intro="[slopewin] fits the straight line y = a + b*x by least squares "
              "to the last N points (x, y) it has received: a moving "
              "window. Once N points are held, each new point pushes the "
              "oldest out. After every point it sends the count, then "
              "(from two points on) the largest and smallest x in the "
              "window, then a, b and the root-mean-square residual: "
              "the local trend of the stream.",
        curve="2*sin(0.6*x)", noise=0.5, true="y = 2 sin(0.6x)",
        clicks=["0 0", "2 1", "4 2", "6 1"],
        clicks_note="the first three lie on y = 0.5x: error 0",
    ),
}


def fit_reference(name, cfg):
    quad, win = cfg["quadratic"], cfg["window"]
    minimum = 3 if quad else 2
    coeffs = "a, b, c" if quad else "a, b"
    first = "1st: " if win else ""
    inlet1 = [
        (first + "list", "x y: adds a point and reports. Further atoms are ignored."),
        (first + "bang", "forgets every point (sends count 0 if there were any)."
         if not win else "empties the window (sends count 0 if it held any)."),
    ]
    if win:
        inlet1.append(("1st: size <f>", f"sets N. Below {minimum} gives {minimum} "
                       "(with a console line), a fraction is dropped. "
                       "Fewer points than held: the oldest leave at once and "
                       "the new x-range is sent - the next point sends the "
                       "count and the fit."))
    else:
        inlet1.append(("clear", "the same as bang."))
    if win:
        inlet1.append(("2nd: float", "the same as size <float>."))
    sections = [("INLETS:" if win else "INLET:", inlet1)]
    outs = [("1st: a", "the constant term."),
            ("2nd: b", "the slope (the linear term).")]
    if quad:
        outs.append(("3rd: c", "the quadratic term."))
    n = len(outs)
    order = ["4th", "5th", "6th", "7th"] if quad else ["3rd", "4th", "5th", "6th"]
    threshold = minimum
    outs += [
        (f"{order[0]}: rms", "root-mean-square residual: how far the points "
         "lie from the fit, in y."),
        (f"{order[1]}: min x", "smallest x" + (" in the window." if win else ".")),
        (f"{order[2]}: max x", "largest x" + (" in the window." if win else ".")),
        (f"{order[3]}: count", "number of points" +
         (" held." if win else " since the last clear.")),
        ("order", f"for each point the count comes first. From {threshold} "
         f"points on: max x, then min x. Then {coeffs} and the rms, left "
         "to right: the rms comes last, so it can start whatever uses the "
         "fit (as it does in [pd plot])."),
    ]
    sections.append(("OUTLETS:", outs))
    if win:
        args = [("1st:", f"float: N, the number of points in the window "
                 f"(default and minimum {minimum})."),
                ("2nd:", "anything: transposed output (see below).")]
    else:
        args = [("any:", "an argument of any kind, even 0, switches to "
                 "transposed output (see below).")]
    transposed = ("the x-range is sent as plus and minus its half-width, "
                  "and the fit is written about the middle of the x-range: ")
    transposed += ("a is the parabola's value there and b its slope (c is "
                   "the same)." if quad else
                   "a is the mean of y, the line's value at the mean of "
                   "x (b is the same).")
    args.append(("transposed", transposed))
    sections.append(("ARGUMENTS:", args))
    lines = [
        ("posted", f"{name}: x is constant - function is undefined\n"
         f"every x {'in the window ' if win else ''}is the same: no fit is "
         "sent."),
    ]
    if quad:
        lines.append(("no line", "only two distinct x values: no single "
                      "parabola fits best, so nothing is sent after the "
                      "x-range and nothing is posted."))
    if win:
        lines.append(("posted", f"{name}: buffer size set to minimum = "
                      f"{minimum}\nN below {minimum}, or none given."))
    lines += [
        ("error", f"{name}: needs a list of two numbers: x y\na float, a "
         "shorter list or symbols. Nothing changes."),
        ("error", f"{name}: point ignored: x and y must be finite numbers\n"
         "inf or nan in a point. Nothing changes."),
    ]
    if win:
        lines += [
            ("error", f"{name}: buffer size lowered to maximum = \\16777216\n"
             "a larger N: counts are floats."),
            ("error", f"{name}: out of memory - point dropped"),
        ]
    sections.append(("CONSOLE:", lines))
    return sections


def fit_help(name, cfg):
    quad, win = cfg["quadratic"], cfg["window"]
    nout = 7 if quad else 6
    W = 1180
    c = Canvas(None)
    header(c, name, cfg["summary"], W - 20)
    outlets = (["a", "b", "c"] if quad else ["a", "b"]) + \
        ["rms", "x-min", "x-max", "count"]
    sends = (["a", "b", "c"] if quad else ["a", "b"]) + \
        ["rms", "min", "max", "count"]
    inlets = ["list x y, bang" + (", size" if win else ", clear")]
    if win:
        inlets.append("float: size")
    meta(c, W - 110, 14, name, cfg["description"], inlets,
         ["float"] * nout,
         "[N] [transposed]" if win else "[anything: transposed]")
    c.text(20, 54, cfg["intro"], 74)

    # What to click: points, clearing, and what makes the object post. The
    # boxes sit in one band above [t a a], so their wires cross nothing.
    y0 = 166
    c.text(20, y0, ("Click bang" if win else "Click clear") +
           " to start from no points, then the points one at a time: " +
           cfg["clicks_note"] + ", the fourth is off the curve. On the "
           "right: messages that make it post to the console.", 74)
    yb = y0 + 56
    xs = 20
    feeds = []
    for p in cfg["clicks"] + ["bang"] + ([] if win else ["clear"]):
        feeds.append(c.msg(xs, yb, p))
        xs += CHAR_W * len(p) + 16
    xr = max(xs + 10, 330)
    feeds.append(c.msg(xr, yb, ("bang" if win else "clear") +
                       ", 5 1, 5 2, 5 3"))
    feeds.append(c.msg(xr, yb + 26, "7"))
    feeds.append(c.msg(xr + 30, yb + 26, "list a b"))

    # The stream, right of the band's wires.
    ys = yb + 62
    tog = c.toggle(xr, ys)
    c.text(xr + 24, ys, "stream")
    one = c.bang(xr + 90, ys)
    c.text(xr + 114, ys, "one point")
    stream = c.sub(xr, ys + 30, "stream",
                   stream_subpatch(cfg["curve"], cfg["noise"]))
    c.text(xr + 80, ys + 30, f"noisy points on {cfg['true']}", 20)
    c.connect(tog, 0, stream, 0)
    c.connect(one, 0, stream, 1)
    feeds.append(stream)

    ytee = ys + 58
    tee = c.obj(20, ytee, "t a a")
    spoint = c.obj(70, ytee + 14, "s $0-point")
    c.connect(tee, 1, spoint, 0)
    for m in feeds:
        c.connect(m, 0, tee, 0)

    yobj = ytee + 52
    chars = 62
    obj = c.obj(20, yobj, f"{name} {win}" if win else name, chars)
    c.connect(tee, 0, obj, 0)
    if win:
        rnum = c.num(380, yobj - 26, 5)
        c.connect(rnum, 0, obj, 1)
        sizes = [c.msg(200, yobj - 30, f"size {win // 2}"),
                 c.msg(270, yobj - 30, f"size {win * 2}")]
        for m in sizes:
            c.connect(m, 0, obj, 0)
        c.text(430, yobj - 26, "<- N", 8)
    ynum = yobj + 40
    for k in range(nout):
        n = c.num(outlet_x(20, chars, nout, k), ynum, 7, outlets[k], 3,
                  f"$0-{sends[k]}")
        c.connect(obj, k, n, 0)
    c.text(20, ynum + 40, "The number boxes pass what they show on to "
           "[pd plot]. It draws each point (black) and after each fit the "
           "fitted " + ("parabola" if quad else "line") + " (red) from min "
           "x to max x." + (" Watch it follow the window." if win else ""), 74)
    c.sub(20, ynum + 90, "plot", plot_subpatch(quad, 4, -4))
    ygraph = ynum + 122
    c.graph(20, ygraph, [("$0-points", 10), ("$0-fit", 8)],
            STREAM_N, 4, -4, 440, 200)
    c.text(466, ygraph - 6, "4")
    c.text(466, ygraph + 94, "0")
    c.text(466, ygraph + 190, "-4")
    c.text(14, ygraph + 204, "x 0")
    c.text(420, ygraph + 204, "9.9")

    # The transposed form, on the points to click.
    ytr = ygraph + 240
    c.text(20, ytr, "transposed: the same points, x measured from the middle "
           "of the x-range:", 74)
    trlb = c.obj(20, ytr + 24, "loadbang")
    trm = c.msg(20, ytr + 50, ("bang" if win else "clear") + ", " +
                ", ".join(cfg["clicks"]))
    c.connect(trlb, 0, trm, 0)
    tr = c.obj(20, ytr + 80, f"{name} {win} 1" if win else f"{name} 1", chars)
    c.connect(trm, 0, tr, 0)
    for k in range(nout):
        n = c.num(outlet_x(20, chars, nout, k), ytr + 116, 7, outlets[k], 3)
        c.connect(tr, k, n, 0)
    left_end = ytr + 156

    # The reference column.
    c.text(570, 166, "see also:")
    xs = 650
    for other in ["quadacc", "quadwin", "slopeacc", "slopewin", "ringkeep"]:
        if other != name:
            label = other + {"quadwin": " 3", "slopewin": " 2"}.get(other, "")
            c.obj(xs, 166, label)
            xs += CHAR_W * len(label) + 22
    right_end = reference(c, 570, 200, W - 590, fit_reference(name, cfg))
    end = max(left_end, right_end)
    c.rule(10, end, W - 20)
    c.text(W - 250, end + 10, f"updated for streamfit {VERSION}")
    c.header = f"#N canvas 40 30 {W} {end + 40} {FONT};"
    return c


# ---------------------------------------------------------------------------
# ringkeep

def ringkeep_help():
    W = 1060
    name = "ringkeep"
    c = Canvas(None)
    header(c, name, "keeps the last N floats in first-in-first-out order", W - 20)
    meta(c, W - 110, 14, name, "keeps the last N floats in first-in-first-out order",
         ["float, bang, get, size, clear", "float: get",
          "float: size", "bang: clear"],
         ["float", "float", "float"], "[N]")
    c.text(20, 54, "[ringkeep] keeps the last N floats it receives. Every float "
           "is stored and answered with the new count - once N values are "
           "held, each new one pushes the oldest out through the middle "
           "outlet. Values are read back by index (get: 0 is the newest) "
           "or all at once, oldest first (bang).", 66)
    # Each group of messages goes to one [s $0-in] under it, so that no
    # wire crosses another group.
    y = 150
    groups = [
        ("store: the count, then what falls out once 3 are held",
         ["10", "20", "30", "40"], True),
        ("read back: 0 is the newest, 1.7 acts as 1, 3 is out of range "
         "with 3 held - bang sends all, oldest first",
         ["get 0", "get 2", "get 1.7", "get 3", "bang"], False),
        ("resize and clear: a shrink sends the new count, then what "
         "falls out, oldest first", ["size 1", "size 3", "size 5", "clear"],
         False),
    ]
    for note, boxes, typed in groups:
        c.text(20, y, note, 66)
        y += 16 * len(textwrap.wrap(note, 66)) + 6
        xs = 20
        ids = []
        for b in boxes:
            ids.append(c.msg(xs, y, b))
            xs += CHAR_W * len(b) + 20
        if typed:
            ids.append(c.num(xs + 10, y, 5))
            c.text(xs + 60, y, "<- or type one")
        snd = c.obj(20, y + 40, "s $0-in")
        for i in ids:
            c.connect(i, 0, snd, 0)
        y += 80
    c.text(20, y, "the other inlets do the same as get, size and clear:", 66)
    y += 22
    gnum = c.num(170, y + 14, 4, "get", 2)
    snum = c.num(280, y + 14, 4, "size", 2)
    cb = c.bang(400, y + 14)
    rin = c.obj(20, y + 14, "r $0-in")
    y += 50
    chars = 56
    obj = c.obj(20, y, "ringkeep 3", chars)
    c.connect(rin, 0, obj, 0)
    c.connect(gnum, 0, obj, 1)
    c.connect(snum, 0, obj, 2)
    c.connect(cb, 0, obj, 3)
    c.text(430, y, "<- N = 3", 10)
    y += 36
    labels = ["retrieved", "fell-out", "count"]
    for k in range(3):
        x = outlet_x(20, chars, 3, k)
        n = c.num(x, y, 7, labels[k], 3)
        c.connect(obj, k, n, 0)
        if k < 2:
            p = c.obj(x, y + 50, f"print {['retrieved', 'fell-out'][k]}")
            c.connect(obj, k, p, 0)
    c.text(20, y + 90, "The [print]s show every value of a dump or a shrink "
           "on the console - the number boxes only the last.", 60)
    left_end = y + 130

    sections = [
        ("INLETS:", [
            ("1st: float", "stores the value: sends the new count, then, if "
             "the buffer was full, the oldest value on the 2nd outlet."),
            ("1st: bang", "sends every value held on the 1st outlet, oldest "
             "first. Nothing is removed."),
            ("1st: get <f>", "sends the value f steps back from the newest (0 = "
             "newest, a fraction acts as its whole part). Nothing is "
             "removed."),
            ("1st: size <f>", "sets N (below 1 gives 1, a fraction is "
             "dropped). Fewer than held: sends the new count, then the "
             "values that fall out, oldest first."),
            ("1st: clear", "drops every value and sends count 0."),
            ("2nd: float", "the same as get <float>."),
            ("3rd: float", "the same as size <float>."),
            ("4th: bang", "the same as clear."),
        ]),
        ("OUTLETS:", [
            ("1st", "values asked for by get and bang."),
            ("2nd", "values that fall out: pushed out by a new value or by "
             "a smaller size."),
            ("3rd", "the number of values held."),
        ]),
        ("ARGUMENT:", [("float", "N, the capacity (default and minimum 1).")]),
        ("CONSOLE:", [
            ("posted", "ringkeep: buffer is empty\nbang or get with nothing "
             "held."),
            ("posted", "ringkeep: no value at requested index\nget below 0 "
             "or at the count or beyond."),
            ("error", "ringkeep: buffer size lowered to maximum = \\16777216\n"
             "a larger N: counts are floats."),
            ("error", "ringkeep: out of memory - value not stored"),
        ]),
    ]
    right_end = reference(c, 520, 150, W - 540, sections)
    c.text(520, 110, "see also:")
    c.obj(600, 110, "quadwin 3")
    c.obj(690, 110, "slopewin 2")
    end = max(left_end, right_end)
    c.rule(10, end, W - 20)
    c.text(W - 250, end + 10, f"updated for streamfit {VERSION}")
    c.header = f"#N canvas 40 30 {W} {end + 40} {FONT};"
    return c


def write_or_check(path, text):
    """Writes the file; with --check only compares, so that a test can tell
    when a committed patch and this script have drifted apart."""
    rel = os.path.relpath(path, ROOT)
    if "--check" in sys.argv:
        with open(path) as f:
            same = f.read() == text
        print(("ok   " if same else "FAIL ") + rel +
              ("" if same else ": differs from what the script makes "
               "(run it and commit the result)"))
        return same
    with open(path, "w") as f:
        f.write(text)
    print("wrote", rel)
    return True


def main():
    patches = {n: fit_help(n, cfg) for n, cfg in FIT_OBJECTS.items()}
    patches["ringkeep"] = ringkeep_help()
    ok = True
    for name, canvas in patches.items():
        path = os.path.join(ROOT, name, f"{name}-help.pd")
        ok &= write_or_check(path, canvas.render() + "\n")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
