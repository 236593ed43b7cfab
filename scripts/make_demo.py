#!/usr/bin/env python3
"""Writes demo/demo.pd: all five objects on one known noisy stream.

When the patch opens, 200 points x = 0, 0.1, ... 19.9 go out at once, each
with the same pseudo-random noise within +-0.1 every time (fmod of a scaled
sine: no random generator, so every run prints the same). Then each object's
console line puts the true curve and what the object found side by side:

    quadacc   the parabola y = 2 + 0.5x - 0.1x^2, every point
    quadwin   the same parabola, the last 50 points (x 15 to 19.9), in
              transposed form: a and b about the middle of those x, 17.45
    slopeacc  the line y = -1 + 0.25x, every point
    slopewin  a line that bends at x = 10 (slope 0.5, then -0.3), the last
              40 points: it finds the second part only
    ringkeep  the last 5 parabola values, against the last 5 sent

    python3 scripts/make_demo.py     (--check: compare only; make demo runs
                                      the patch)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_help_patches import Canvas, ROOT, write_or_check  # noqa: E402

N = 200
NOISE = "0.2*(fmod(abs(sin($f1*12.9898)*43758.5453), 1) - 0.5)"


def stream():
    """[pd stream]: on opening (or on [s $0-run]) resets the objects, sends
    the points, then asks for the reports."""
    s = Canvas("#N canvas 60 60 900 420 stream 0;")
    lb = s.obj(20, 20, "loadbang")
    run = s.obj(120, 20, "r $0-run")
    go = s.obj(20, 50, "t b b b b")
    s.connect(lb, 0, go, 0)
    s.connect(run, 0, go, 0)
    intro = s.msg(400, 80, f"{N} points x from 0 to 19.9 with noise within "
                  "+-0.1")
    s.connect(go, 3, intro, 0)
    s.connect(intro, 0, s.obj(400, 110, "print demo"), 0)
    s.connect(go, 2, s.obj(260, 80, "s $0-reset"), 0)
    # the reports in the order of the patch, left to right
    names = ["quadacc", "quadwin", "slopeacc", "slopewin", "ringkeep"]
    rt = s.obj(20, 340, "t b b b b b")
    s.connect(go, 0, rt, 0)
    for k, name in enumerate(names):
        s.connect(rt, 4 - k, s.obj(20 + 130 * k, 380, f"s $0-report-{name}"), 0)
    n = s.msg(100, 80, str(N))
    until = s.obj(100, 110, "until")
    f = s.obj(100, 140, "f")
    inc = s.obj(140, 140, "+ 1")
    s.connect(go, 1, n, 0)
    s.chain(n, until, f, inc)
    s.connect(inc, 0, f, 1)
    s.connect(go, 2, s.msg(200, 110, "0"), 0)
    s.connect(s.count - 1, 0, f, 1)
    expr = s.obj(100, 180, "expr $f1*0.1; "
                 f"2 + 0.5*$f1*0.1 - 0.1*pow($f1*0.1, 2) + {NOISE}; "
                 f"-1 + 0.25*$f1*0.1 + {NOISE}; "
                 f"if($f1 < 100, 1 + 0.05*$f1, 9 - 0.03*$f1) + {NOISE}", 70)
    s.connect(f, 0, expr, 0)
    # outlets fire right to left: the three y first, x last
    tx = s.obj(100, 270, "t f f f")
    s.connect(expr, 0, tx, 0)
    for k, (y_outlet, dest) in enumerate([(1, "parabola"), (2, "line"),
                                          (3, "bent")]):
        p = s.obj(100 + 200 * k, 300, "pack f f")
        s.connect(tx, 2 - k, p, 0)
        s.connect(expr, y_outlet, p, 1)
        s.connect(p, 0, s.obj(100 + 200 * k, 330, f"s $0-{dest}"), 0)
    s.connect(expr, 1, s.obj(700, 240, "s $0-value"), 0)
    return s


def fit_report(name, quad, line):
    """[pd report NAME]: a, b, (c,) rms in; the last fit waits in a [list]
    until $0-report-NAME prints it with the true values."""
    s = Canvas(f"#N canvas 100 100 520 300 report 0;")
    nin = 4 if quad else 3
    ins = [s.obj(20 + 70 * i, 20, "inlet") for i in range(nin)]
    pk = s.obj(20, 60, "pack" + " f" * nin)
    # the rms comes last, so it triggers; a b (c) wait in the cold inlets
    for i in range(nin - 1):
        s.connect(ins[i], 0, pk, i + 1)
    s.connect(ins[nin - 1], 0, pk, 0)
    r = s.obj(20, 100, f"r $0-report-{name}")
    store = s.obj(20, 130, "list")
    s.connect(r, 0, store, 0)
    s.connect(pk, 0, store, 1)
    msg = s.msg(20, 170, line, 60)
    s.connect(store, 0, msg, 0)
    s.connect(msg, 0, s.obj(20, 250, f"print {name}"), 0)
    return s


def ringkeep_report():
    """[pd report ringkeep]: inlets retrieved and fell out. On $0-report-ringkeep it
    dumps the buffer (through $0-dump) and prints what it kept beside the
    last 5 values sent, and how many fell out."""
    s = Canvas("#N canvas 100 100 760 420 report 0;")
    got = s.obj(20, 20, "inlet")
    fellin = s.obj(300, 20, "inlet")
    reset = s.obj(520, 20, "r $0-reset")
    # what was kept: the dump, appended
    kapp = s.msg(20, 60, "append $1")
    kept = s.obj(20, 90, "list store")
    s.chain(got, kapp, kept)
    # how many fell out
    tb = s.obj(300, 60, "t b")
    fell = s.obj(300, 90, "f")
    inc = s.obj(340, 90, "+ 1")
    s.chain(fellin, tb, fell, inc)
    s.connect(inc, 0, fell, 1)
    zero = s.msg(520, 60, "0")
    s.connect(reset, 0, zero, 0)
    s.connect(zero, 0, fell, 1)
    # every value sent, to show the last 5
    rv = s.obj(520, 130, "r $0-value")
    aapp = s.msg(520, 160, "append $1")
    allv = s.obj(520, 190, "list store")
    s.chain(rv, aapp, allv)
    s.connect(reset, 0, allv, 1)
    s.connect(reset, 0, kept, 1)
    # the report, right to left: dump into `kept`, `kept` and the count to
    # the cold inlets, then the last 5 sent start the line
    r = s.obj(20, 150, "r $0-report-ringkeep")
    t = s.obj(20, 180, "t b b b b")
    s.connect(r, 0, t, 0)
    s.connect(t, 3, s.obj(220, 210, "s $0-dump"), 0)
    s.connect(t, 2, kept, 0)
    s.connect(t, 1, fell, 0)
    s.connect(t, 0, allv, 0)
    split = s.obj(520, 230, f"list split {N - 5}")
    s.connect(allv, 0, split, 0)
    sent = s.obj(520, 260, "list prepend last 5 sent")
    s.connect(split, 1, sent, 0)
    keptp = s.obj(20, 260, "list prepend / kept oldest first")
    s.connect(kept, 0, keptp, 0)
    fellp = s.obj(300, 260, "list prepend / fell out")
    s.connect(fell, 0, fellp, 0)
    j1 = s.obj(520, 300, "list append")
    j2 = s.obj(520, 330, "list append")
    s.connect(keptp, 0, j1, 1)
    s.connect(fellp, 0, j2, 1)
    s.connect(sent, 0, j1, 0)
    s.chain(j1, j2)
    trim = s.obj(520, 360, "list trim")
    s.chain(j2, trim)
    s.connect(trim, 0, s.obj(520, 390, "print ringkeep"), 0)
    return s


def main():
    c = Canvas("#N canvas 40 30 1000 560 12;")
    c.text(20, 10, "streamfit demo: the five objects on one known noisy "
           "stream. When the patch opens, [pd stream] sends 200 points, x "
           "from 0 to 19.9, with noise within +-0.1 (the same every run). "
           "Then each [pd report] prints on the Pd console the true curve "
           "beside what its object found.", 120)
    again = c.msg(20, 80, "bang")
    c.connect(again, 0, c.obj(20, 110, "s $0-run"), 0)
    c.text(70, 80, "<- again")
    c.sub(200, 80, "stream", stream())
    fits = [
        ("quadacc", "quadacc", "parabola", True, "clear",
         "parabola y = 2 + 0.5x - 0.1x^2, every point",
         "true a 2 b 0.5 c -0.1 / fitted a $2 b $3 c $4 rms $1"),
        ("quadwin", "quadwin 50 1", "parabola", True, "bang",
         "the same parabola, the last 50 points (x 15 to 19.9), "
         "transposed: a and b about x = 17.45",
         "true about x = 17.45 a -19.7252 b -2.99 c -0.1 / fitted on the "
         "last 50 points transposed a $2 b $3 c $4 rms $1"),
        ("slopeacc", "slopeacc", "line", False, "clear",
         "line y = -1 + 0.25x, every point",
         "true a -1 b 0.25 / fitted a $2 b $3 rms $1"),
        ("slopewin", "slopewin 40", "bent", False, "bang",
         "a line bent at x = 10 (slope 0.5, then -0.3), the last 40 "
         "points: only the second part",
         "true for x >= 10: a 9 b -0.3 / fitted on the last 40 points "
         "a $2 b $3 rms $1"),
    ]
    for k, (name, text, stream_name, quad, clr, note, line) in enumerate(fits):
        x = 20 + 240 * k
        c.text(x, 150, note, 30)
        r = c.obj(x, 240, f"r $0-{stream_name}")
        rr = c.obj(x + 110, 240, "r $0-reset")
        cm = c.msg(x + 110, 270, clr)
        c.connect(rr, 0, cm, 0)
        obj = c.obj(x, 310, text)
        c.connect(r, 0, obj, 0)
        c.connect(cm, 0, obj, 0)
        rep = c.sub(x, 350, f"report {name}", fit_report(name, quad, line))
        for i in range(4 if quad else 3):
            c.connect(obj, i, rep, i)
    y = 410
    c.text(20, y, "ringkeep: the last 5 parabola values, beside the last 5 "
           "sent", 70)
    r = c.obj(20, y + 30, "r $0-value")
    rr = c.obj(130, y + 30, "r $0-reset")
    rd = c.obj(240, y + 60, "r $0-dump")
    cm = c.msg(130, y + 60, "clear")
    c.connect(rr, 0, cm, 0)
    obj = c.obj(20, y + 90, "ringkeep 5")
    c.connect(r, 0, obj, 0)
    c.connect(cm, 0, obj, 0)
    c.connect(rd, 0, obj, 0)
    rep = c.sub(20, y + 120, "report ringkeep", ringkeep_report())
    c.connect(obj, 0, rep, 0)
    c.connect(obj, 1, rep, 1)
    c.text(500, y + 30, "The lines are on the Pd console (Window > Pd "
           "Window). Open a [pd ...] box to see how it is done.", 60)
    return 0 if write_or_check(os.path.join(ROOT, "demo", "demo.pd"),
                               c.render() + "\n") else 1


if __name__ == "__main__":
    sys.exit(main())
